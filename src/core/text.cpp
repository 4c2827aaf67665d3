/*
 * Reads UTF-8 one code point at a time and builds trimming, counting, lowercasing and white-space
 * clean-up on that. decode_one is the strict decoder; for_each_cp walks a string with it and hands
 * each code point, with its byte offset and length, to a callback that can end the walk by
 * returning false. An invalid byte does not stop the walk but counts as one U+FFFD of length 1.
 * Functions that copy by offset therefore keep the original byte, while those that work from the
 * code point see the replacement. normalize_space, contains and ascii_lower work on plain bytes.
 */
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace clipmill::text {

namespace {

// One code point and its lowercase form of up to three code points; unused places in low are 0 and
// are skipped by to_lower.
struct LowerRow {
    char32_t cp;
    std::array<char32_t, 3> low;
};

// The rows must stay in ascending order of cp, because to_lower finds them by binary search.
constexpr LowerRow kLowerTable[] = {
#include "core/lowercase_table.inc"
};

// Decodes one sequence at s[i]; returns its length, or 0 when invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    // char may be signed, so without the cast a byte such as 0xE2 could be negative and pass for
    // ASCII.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte gives the length and the top bits; min is the smallest value that needs that
    // length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Bytes of the right shape can still be wrong: C0 80 decodes to 0, below the minimum of 0x80
    // for two bytes, and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

template <typename Fn>
void for_each_cp(std::string_view s, Fn&& fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t len = decode_one(s, i, cp);
        // Stepping one byte, not the announced length, lets the walk pick up again at the next
        // valid lead byte. A cut-off E2 82 gives two U+FFFD.
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        if (!fn(cp, i, len)) return;
        i += len;
    }
}

}  // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::optional<std::size_t> find_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t len = decode_one(s, i, cp);
        // The offset is where the sequence starts, not the byte that broke it: for "a" followed by
        // E2 28 it is 1.
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !find_invalid_utf8(s).has_value(); }

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // No code point takes less than one byte, so the byte count is always enough room.
    out.reserve(s.size());
    for_each_cp(s, [&](char32_t cp, std::size_t, std::size_t) {
        out.push_back(cp);
        return true;
    });
    return out;
}

// The value is encoded without a check, so the caller must pass a valid code point. U+00E9 becomes
// C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::string trim(std::string_view s) {
    // The two bounds start crossed, so a text with no visible character leaves begin >= end and
    // gives an empty string. For "  a b " they end at 2 and 5.
    std::size_t begin = s.size();
    std::size_t end = 0;
    for_each_cp(s, [&](char32_t cp, std::size_t at, std::size_t len) {
        if (!is_white_space(cp)) {
            begin = std::min(begin, at);
            end = at + len;
        }
        return true;
    });
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) {
    bool blank = true;
    for_each_cp(s, [&](char32_t cp, std::size_t, std::size_t) {
        // The walk ends at the first character that is not white space; an empty text never runs
        // this and stays blank.
        blank = is_white_space(cp);
        return blank;
    });
    return blank;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for_each_cp(s, [&](char32_t, std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string first_code_points(std::string_view s, std::size_t n) {
    std::size_t end = 0;
    std::size_t seen = 0;
    for_each_cp(s, [&](char32_t, std::size_t at, std::size_t len) {
        // Testing before counting makes n = 0 give an empty string, and the cut falls between
        // whole sequences.
        if (seen == n) return false;
        ++seen;
        end = at + len;
        return true;
    });
    return std::string(s.substr(0, end));
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_cp(s, [&](char32_t cp, std::size_t, std::size_t) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            return true;
        }
        const auto it = std::lower_bound(std::begin(kLowerTable), std::end(kLowerTable), cp,
                                         [](const LowerRow& r, char32_t v) { return r.cp < v; });
        // lower_bound gives the first row not below cp, which may belong to another code point, so
        // equality must be checked; without a row the character is kept.
        if (it != std::end(kLowerTable) && it->cp == cp) {
            for (char32_t l : it->low)
                if (l != 0) append_utf8(out, l);
        } else {
            append_utf8(out, cp);
        }
        return true;
    });
    return out;
}

std::string normalize_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (char c : s) {
        // Comparing bytes is enough here, since every byte of a multi-byte UTF-8 character is 0x80
        // or above.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // The space is only noted here and written when more text follows, which drops it at
            // the end; an empty out drops it at the start.
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.push_back(c);
        }
    }
    return out;
}

std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for_each_cp(s, [&](char32_t cp, std::size_t at, std::size_t len) {
        if (is_white_space(cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            // The original bytes are copied rather than encoded again, so invalid ones pass
            // through unchanged.
            out.append(s.substr(at, len));
        }
        return true;
    });
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Only the bytes A to Z change, so the length stays the same and multi-byte characters are left
// intact.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace clipmill::text
