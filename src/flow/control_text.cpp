#include "flow/control_text.hpp"

#include "core/text.hpp"

namespace clipmill::flow {

namespace {

// Icon elements are leaves: an element of an icon font's usual kinds, or one
// hidden from assistive technology, that holds no element of its own.
constexpr const char* CONTROL_TEXT_SCRIPT = R"JS(
var copy = arguments[0].cloneNode(true);
var icons = copy.querySelectorAll(
  'i, mat-icon, svg, [aria-hidden="true"], [class*="icon"], [class*="material-symbols"], [class*="google-symbols"]');
for (var i = 0; i < icons.length; i++) {
  var n = icons[i];
  if (n.tagName.toLowerCase() === 'svg' || n.children.length === 0) n.remove();
}
return copy.textContent || '';
)JS";

// The characters the program counts as white space besides the four that
// XPath's normalize-space() already knows.
const std::string& unicode_spaces() {
    static const std::string s = [] {
        std::u32string cps = U"\u000B\u000C\u0085\u00A0\u1680\u2028\u2029\u202F\u205F\u3000\u001C\u001D\u001E\u001F";
        for (char32_t c = 0x2000; c <= 0x200A; ++c) cps.push_back(c);
        return text::encode_utf8(cps);
    }();
    return s;
}

}  // namespace

std::string control_text(webdriver::Browser& driver, const webdriver::Element& control) {
    const auto v = driver.execute(CONTROL_TEXT_SCRIPT, {control.to_json()});
    return page_text_form(v.is_string() ? v.get<std::string>() : std::string());
}

std::string page_text_form(std::string_view t) { return text::collapse_white_space(t); }

const std::string& xpath_page_text() {
    static const std::string xp = [] {
        const std::size_t n = text::code_point_count(unicode_spaces());
        return "normalize-space(translate(., '" + unicode_spaces() + "', '" + std::string(n, ' ') + "'))";
    }();
    return xp;
}

}  // namespace clipmill::flow
