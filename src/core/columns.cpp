/*
 * Measures text in terminal columns: the UTF-8 is decoded and each code point looked up in a table
 * of ranges. column_width does the look-up, display_columns adds the widths up, and first_columns
 * stops before the limit is passed.
 */
#include "core/columns.hpp"

#include <algorithm>
#include <iterator>

#include "core/text.hpp"

namespace clipmill::text {

namespace {

struct WidthRange {
    char32_t first;
    char32_t last;
    int kind;  // 0 no column, 2 two columns, 3 ambiguous
};

// The ranges must be sorted by `first` and must not overlap, or the binary search in column_width
// picks the wrong one.
constexpr WidthRange kWidthTable[] = {
#include "core/width_table.inc"
};

}  // namespace

int column_width(char32_t cp, int ambiguous) {
    // Finds the first range that starts after cp; the one before it is the only one that can hold
    // cp. A code point in no range takes one column.
    const auto it = std::upper_bound(std::begin(kWidthTable), std::end(kWidthTable), cp,
                                     [](char32_t v, const WidthRange& r) { return v < r.first; });
    if (it == std::begin(kWidthTable)) return 1;
    const WidthRange& r = *std::prev(it);
    if (cp > r.last) return 1;
    return r.kind == 3 ? ambiguous : r.kind;
}

std::size_t display_columns(std::string_view s, int ambiguous) {
    std::size_t n = 0;
    for (char32_t cp : decode_utf8(s)) n += static_cast<std::size_t>(column_width(cp, ambiguous));
    return n;
}

std::string first_columns(std::string_view s, std::size_t columns, int ambiguous) {
    const std::u32string cps = decode_utf8(s);
    std::size_t used = 0;
    std::size_t keep = 0;
    for (; keep < cps.size(); ++keep) {
        const auto w = static_cast<std::size_t>(column_width(cps[keep], ambiguous));
        // With 3 columns and two characters of width 2, the second would make 4, so one is kept. A
        // mark of width 0 still fits once the room is used up, and so stays with its character.
        if (used + w > columns) break;
        used += w;
    }
    if (keep == cps.size()) return std::string(s);
    return encode_utf8(std::u32string_view(cps).substr(0, keep));
}

}  // namespace clipmill::text
