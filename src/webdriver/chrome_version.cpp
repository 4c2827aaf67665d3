// Four-part Chrome versions as the programs print them.
#include <cctype>
#include <charconv>

#include "webdriver/chrome_finder.hpp"

namespace clipmill::webdriver {

std::string ChromeVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(patch);
}

namespace {

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads digits at `i`; false when there are none or too many for a part.
bool read_part(std::string_view s, std::size_t& i, int& out) {
    const std::size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == start || i - start > 9) return false;
    std::from_chars(s.data() + start, s.data() + i, out);
    return true;
}

}  // namespace

std::optional<ChromeVersion> parse_chrome_version(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A version starts a word: not inside a longer name or number ("x64", "v8.1").
        if (!digit(s[i]) || (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '.'))) continue;
        std::size_t j = i;
        int parts[4];
        int n = 0;
        while (n < 4 && read_part(s, j, parts[n])) {
            ++n;
            if (n < 4) {
                if (j + 1 < s.size() && s[j] == '.' && digit(s[j + 1])) {
                    ++j;
                } else {
                    break;
                }
            }
        }
        // Exactly four parts, not followed by a fifth.
        if (n == 4 && !(j < s.size() && (s[j] == '.' && j + 1 < s.size() && digit(s[j + 1])))) {
            return ChromeVersion{parts[0], parts[1], parts[2], parts[3]};
        }
        while (i < s.size() && (digit(s[i]) || s[i] == '.')) ++i;
    }
    return std::nullopt;
}

}  // namespace clipmill::webdriver
