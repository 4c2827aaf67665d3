// What a page shows of credits: the price of the settings in force (its
// price line) and the account's balance. Read before each Create, so that
// a setting that did not take is seen in the price before it is paid for.
#pragma once
#include <optional>
#include <string_view>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// The whole number a credits text holds ("1.000 tín dụng" → 1000, "1,000
// credits" → 1000, "-20 credits" → -20): the first run of digits, with the
// '.', ',' and spaces that group thousands between them; no value without
// a digit.
std::optional<long long> parse_credits(std::string_view text);

struct CreditsShown {
    std::optional<long long> price;    // no value: no price line, or no number in it
    std::optional<long long> balance;  // no value: no balance, or no number in it
};

// One script call: the text of the first element found by the price line's
// and the balance's candidates, read as numbers. Throws the browser's errors.
CreditsShown read_credits(webdriver::Browser& driver, const PageDescription& page);

}  // namespace clipmill::flow
