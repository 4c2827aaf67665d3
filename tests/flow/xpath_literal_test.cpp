// safe_xpath_literal as text; the browser evaluates the same table in
// flow_browser_test.cpp.
#include <gtest/gtest.h>

#include "flow/xpath.hpp"

namespace clipmill::flow {
namespace {

TEST(SafeXpathLiteral, PicksTheQuoteTheTextLacksAndConcatsWhenItHasBoth) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"Khổ dọc (9:16)", "'Khổ dọc (9:16)'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's", "\"it's\""},
        {"it's \"x\"", "concat('it', \"'\", 's \"x\"')"},
        {"'\"", "concat('', \"'\", '\"')"},
        {"\"''", "concat('\"', \"'\", '', \"'\", '')"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_xpath_literal(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace clipmill::flow
