// The arithmetic of the paged prompt list and the texts it shows, kept free of
// widgets so that it can be checked case by case.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace clipmill::app {

// max(1, ceil(n / page_size)); a page size below 1 counts as 1.
int total_pages_for(std::size_t n, int page_size);
// `page` held inside 1 .. total.
int clamp_page(int page, int total);

// 0-based positions [begin, end) of the items that page `page` shows.
struct PageRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
PageRange page_range(std::size_t n, int page_size, int page);

// "Trang {current}/{total} (Tổng {count})"
std::string page_info_text(int current, int total, std::size_t count);

// The text itself up to PREVIEW_MAX_CHARS code points, else that many followed by "…".
std::string preview_text(std::string_view text);

}  // namespace clipmill::app
