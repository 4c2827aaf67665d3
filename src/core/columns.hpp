// How many columns of a terminal a text takes: Chinese, Japanese and Korean
// characters and most emoji take two, combining marks (a decomposed "ệ")
// none. East Asian Ambiguous characters (the middle dot, "…", and many
// Vietnamese letters such as "à" or "đ") take one column or two depending on
// the terminal, so the caller says how many it counts them as.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace clipmill::text {

int column_width(char32_t cp, int ambiguous);
std::size_t display_columns(std::string_view s, int ambiguous);
// The longest start of `s` that fits in `columns`, never cut inside a
// character; combining marks stay with the character they follow.
std::string first_columns(std::string_view s, std::size_t columns, int ambiguous);

}  // namespace clipmill::text
