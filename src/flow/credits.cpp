/*
 * Reads the page's price line and balance in one script call and turns each text into a whole
 * number. The script gives back one text or null for each of the two; number_of passes a string on
 * to parse_credits and leaves anything else without a value. The two are read independently, so
 * one can be missing while the other is known.
 */
#include "flow/credits.hpp"

#include <string>

namespace clipmill::flow {

namespace {

// An XPath the browser rejects is passed over and the next one tried. A node without text still
// ends the search: it gives '', which holds no digit and so no value.
constexpr const char* CREDITS_SCRIPT = R"JS(
function first(xps) {
  for (var i = 0; i < xps.length; i++) {
    try {
      var n = document.evaluate(xps[i], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      if (n) return (n.innerText || n.textContent || '');
    } catch (e) {}
  }
  return null;
}
return {price: first(arguments[0]), balance: first(arguments[1])};
)JS";

bool digit(char c) { return c >= '0' && c <= '9'; }

// The grouping marks: '.', ',', a space, and the no-break and narrow
// no-break spaces (UTF-8); how many bytes the one at `at` takes, or 0.
std::size_t group_mark(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    if (s[at] == '.' || s[at] == ',' || s[at] == ' ') return 1;
    if (s.substr(at, 2) == "\xC2\xA0") return 2;
    if (s.substr(at, 3) == "\xE2\x80\xAF") return 3;
    return 0;
}

std::optional<long long> number_of(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return parse_credits(v.get_ref<const std::string&>());
}

}  // namespace

std::optional<long long> parse_credits(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && !digit(text[at])) ++at;
    if (at == text.size()) return std::nullopt;
    // The sign must touch the first digit: an ASCII '-' or the three bytes of U+2212.
    const bool negative = at > 0 && (text[at - 1] == '-' || text.substr(at >= 3 ? at - 3 : 0, 3) == "\xE2\x88\x92");
    long long n = 0;
    for (;;) {
        while (at < text.size() && digit(text[at])) {
            // Checked before each multiplication, so n stays far below the limit of long long.
            if (n > 100000000000000LL) return std::nullopt;  // no page shows such a number
            n = n * 10 + (text[at] - '0');
            ++at;
        }
        const std::size_t mark = group_mark(text, at);
        // A mark counts only before a group of three digits.
        if (mark == 0 || at + mark + 3 > text.size()) break;
        const std::string_view next = text.substr(at + mark, 3);
        if (!digit(next[0]) || !digit(next[1]) || !digit(next[2])) break;
        // A fourth digit means the mark separates two numbers: "1.000" gives 1000, but "1.0000"
        // gives 1, and "12.50" gives 12.
        if (at + mark + 3 < text.size() && digit(text[at + mark + 3])) break;
        at += mark;
    }
    return negative ? -n : n;
}

CreditsShown read_credits(webdriver::Browser& driver, const PageDescription& page) {
    CreditsShown out;
    // A page that describes neither role costs no script call.
    if (!page.has(Role::PriceLine) && !page.has(Role::Balance)) return out;
    const auto v = driver.execute(CREDITS_SCRIPT, {nlohmann::json(page.values(Role::PriceLine)),
                                                   nlohmann::json(page.values(Role::Balance))});
    if (!v.is_object()) return out;
    out.price = number_of(v.value("price", nlohmann::json()));
    out.balance = number_of(v.value("balance", nlohmann::json()));
    return out;
}

}  // namespace clipmill::flow
