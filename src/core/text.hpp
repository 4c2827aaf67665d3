// Text helpers on UTF-8 std::string: the program's white space, trimming,
// code points, strict decoding and full Unicode lowercasing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clipmill::text {

// White space: every character with the Unicode White_Space property plus the
// information separators U+001C..U+001F. U+FEFF and U+200B are not white space.
bool is_white_space(char32_t cp);

// Offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid), or none.
std::optional<std::size_t> find_invalid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Decoding of valid UTF-8 (invalid bytes become U+FFFD) and encoding.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);

// Removes white space at both ends.
std::string trim(std::string_view s);
// True when the text is empty or white space only.
bool is_blank(std::string_view s);

std::size_t code_point_count(std::string_view s);
// The first n code points of s (all of s when it is shorter).
std::string first_code_points(std::string_view s, std::size_t n);

// Full Unicode lowercasing (one code point may become several).
std::string to_lower(std::string_view s);

// What XPath's normalize-space() does: runs of space, tab, CR and LF become
// one space, and both ends are trimmed of them.
std::string normalize_space(std::string_view s);

// One line of text: white space (the program's set) trimmed at both ends and
// each run of it inside turned into one space.
std::string collapse_white_space(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
// ASCII-only lowercasing, for host names and URL schemes.
std::string ascii_lower(std::string_view s);

}  // namespace clipmill::text
