// Page arithmetic and the texts of the list.
#include <gtest/gtest.h>

#include "app/page_math.hpp"

using namespace clipmill::app;

TEST(PageMath, TotalPagesTable) {
    struct Case {
        std::size_t n;
        int psz;
        int pages;
    };
    // The count rounds up, so 61 items at 20 need 4 pages. An empty list still has one page, and
    // sizes 0 and -3 act as size 1.
    const Case cases[] = {
        {0, 20, 1},  {0, 30, 1},  {0, 40, 1},  {0, 60, 1},  {1, 20, 1},  {1, 30, 1},  {1, 40, 1},
        {1, 60, 1},  {30, 20, 2}, {30, 30, 1}, {30, 40, 1}, {30, 60, 1}, {31, 20, 2}, {31, 30, 2},
        {31, 40, 1}, {31, 60, 1}, {61, 20, 4}, {61, 30, 3}, {61, 40, 2}, {61, 60, 2}, {60, 60, 1},
        {5, 0, 5},   {5, -3, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(total_pages_for(c.n, c.psz), c.pages) << c.n << " at " << c.psz;
}

TEST(PageMath, RangesAndClamping) {
    EXPECT_EQ(clamp_page(0, 3), 1);
    EXPECT_EQ(clamp_page(7, 3), 3);
    EXPECT_EQ(clamp_page(2, 3), 2);
    // With no pages at all the lower bound wins, so the result is still 1.
    EXPECT_EQ(clamp_page(5, 0), 1);
    // Pages count from 1 and end is exclusive: page 3 at 30 starts at 60 and stops at item count
    // 61, not 90.
    const auto last = page_range(61, 30, 3);
    EXPECT_EQ(last.begin, 60u);
    EXPECT_EQ(last.end, 61u);
    const auto mid = page_range(61, 20, 2);
    EXPECT_EQ(mid.begin, 20u);
    EXPECT_EQ(mid.end, 40u);
    const auto empty = page_range(0, 30, 1);
    EXPECT_EQ(empty.begin, empty.end);
}

TEST(PageMath, PageLabelText) {
    EXPECT_EQ(page_info_text(1, 3, 61), "Trang 1/3 (Tổng 61)");
    EXPECT_EQ(page_info_text(1, 1, 0), "Trang 1/1 (Tổng 0)");
}
