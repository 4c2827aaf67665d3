// A one-line digest of the error texts visible on the page: dialogs, alerts,
// toasts, snackbars and texts that speak of an error.
#pragma once
#include <string>
#include <vector>

#include "webdriver/browser.hpp"

namespace clipmill::diagnostics {

// Up to 6 distinct texts, each on one line, joined by " | "; empty without a
// browser or without texts. Never throws.
std::string scan_page_errors(webdriver::Browser* driver);

// Appends `text`, its white space collapsed to single spaces, to `seen`
// unless it is then empty or already there.
void add_digest_text(std::vector<std::string>& seen, const std::string& text);
// The first 6 texts joined by " | "; a text past 300 characters is cut there
// and ends in "…".
std::string join_digest(const std::vector<std::string>& texts);

}  // namespace clipmill::diagnostics
