/*
 * Turns an item count, page size and 1-based page number into totals, index ranges and label text,
 * with no state kept between calls.
 */
#include "app/page_math.hpp"

#include <algorithm>

#include "core/settings.hpp"
#include "core/text.hpp"

namespace clipmill::app {

int total_pages_for(std::size_t n, int page_size) {
    const std::size_t psz = static_cast<std::size_t>(std::max(1, page_size));
    // Adding psz - 1 rounds the division up: 21 items at 10 a page give 30 / 10 = 3.
    return static_cast<int>(std::max<std::size_t>(1, (n + psz - 1) / psz));
}

// The inner max matters because std::clamp is undefined when its upper bound is below its lower.
int clamp_page(int page, int total) { return std::clamp(page, 1, std::max(1, total)); }

PageRange page_range(std::size_t n, int page_size, int page) {
    const std::size_t psz = static_cast<std::size_t>(std::max(1, page_size));
    const std::size_t p = static_cast<std::size_t>(std::max(1, page));
    // A page past the end comes out empty: 25 items, size 10, page 4 give begin = end = 25.
    const std::size_t begin = std::min(n, (p - 1) * psz);
    return {begin, std::min(n, p * psz)};
}

std::string page_info_text(int current, int total, std::size_t count) {
    return "Trang " + std::to_string(current) + "/" + std::to_string(total) + " (Tổng " + std::to_string(count) +
           ")";
}

std::string preview_text(std::string_view text) {
    const auto max = static_cast<std::size_t>(PREVIEW_MAX_CHARS);
    // Counted in code points, since accented letters take several bytes in UTF-8.
    if (text::code_point_count(text) <= max) return std::string(text);
    return text::first_code_points(text, max) + "…";
}

}  // namespace clipmill::app
