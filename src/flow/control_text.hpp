// The text of a control as a person reads it. Icon fonts draw their glyphs
// from ligature words that are plain text in the page ("arrow_drop_down",
// "check", "tune"), so a control's text is read without its icon elements,
// and white space (the program's set: no-break and other Unicode spaces
// included) is collapsed.
#pragma once
#include <string>
#include <string_view>

#include "webdriver/browser.hpp"

namespace clipmill::flow {

// One script call. Throws the browser's errors.
std::string control_text(webdriver::Browser& driver, const webdriver::Element& control);

// A text as the page compares it: white space (the program's set) collapsed
// and trimmed. Two prompts the page shows alike compare equal.
std::string page_text_form(std::string_view text);

// An XPath 1.0 expression of the text of the context node in that form
// (`normalize-space` after every Unicode space has been made a plain one).
const std::string& xpath_page_text();

}  // namespace clipmill::flow
