/*
 * Pins down how bracketed markers in a prompt choose the simulated outcome. parse_markers reduces
 * the text to one kind, with optional timings and a poster flag beside it. kind_has_card and
 * kind_has_video then tell what that kind puts on the page.
 */
#include "flow_sim/sim_markers.hpp"

#include <gtest/gtest.h>

namespace clipmill::sim {
namespace {

TEST(SimMarkers, KindPerPrompt) {
    struct Case {
        const char* prompt;
        const char* kind;
    };
    // Where two markers meet, the first one written does not simply win: "[404] [never]" gives
    // never.
    const Case cases[] = {
        {"a red fox", "ok"},
        {"a red fox [fail]", "fail"},
        {"[failsc] a red fox", "failsc"},  // "[fail" alone is no marker
        {"x [vipham] y", "vipham"},
        {"x [never]", "never"},
        {"x [blob]", "blob"},
        {"x [404]", "404"},
        {"x [nocard]", "nocard"},
        {"x [readystate]", "readystate"},
        {"x [capsrc]", "capsrc"},
        {"x [stall]", "stall"},
        {"x [cut]", "cut"},
        {"x [empty]", "empty"},
        {"x [gone]", "gone"},
        {"x [FAIL] fail", "ok"},            // markers are written in small letters
        {"x [404] [never]", "never"},       // never beats a download fault
        {"x [nocard] [fail]", "nocard"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_markers(c.prompt).kind, c.kind) << c.prompt;
    }
}

TEST(SimMarkers, TimingMarkers) {
    auto b = parse_markers("slow [ms=2500] and [late=300] [404]");
    EXPECT_EQ(b.kind, "404");
    EXPECT_EQ(b.generation_ms, 2500);
    EXPECT_EQ(b.late_ms, 300);

    // A marker with no digits, a letter, a minus sign or no closing bracket leaves the optional
    // unset instead of giving zero.
    EXPECT_FALSE(parse_markers("[ms=] [late=x]").generation_ms.has_value());
    EXPECT_FALSE(parse_markers("[ms=12").generation_ms.has_value());
    EXPECT_FALSE(parse_markers("[late=-5]").late_ms.has_value());

    // The poster flag stands beside the kind: it neither replaces 404 nor is read as [empty].
    EXPECT_TRUE(parse_markers("x [emptyposter] [404]").empty_poster);
    EXPECT_EQ(parse_markers("x [emptyposter] [404]").kind, "404");
    EXPECT_FALSE(parse_markers("x [emptyposter").empty_poster);
}

TEST(SimMarkers, CardsAndVideosPerKind) {
    EXPECT_FALSE(kind_has_card("nocard"));
    for (const char* k : {"fail", "failsc", "vipham", "never"}) {
        EXPECT_TRUE(kind_has_card(k)) << k;
        EXPECT_FALSE(kind_has_video(k)) << k;
    }
    for (const char* k : {"ok", "blob", "404", "readystate", "capsrc", "stall", "cut", "empty", "gone"}) {
        EXPECT_TRUE(kind_has_video(k)) << k;
    }
}

}  // namespace
}  // namespace clipmill::sim
