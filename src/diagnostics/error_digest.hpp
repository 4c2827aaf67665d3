// A one-line digest of the error texts visible on the page: dialogs, alerts,
// toasts, snackbars and texts that speak of an error.
#pragma once
#include <string>
#include <vector>

#include "webdriver/browser.hpp"

namespace clipmill::diagnostics {

// Up to 6 distinct trimmed texts joined by " | "; empty without a browser or
// without texts. Never throws.
std::string scan_page_errors(webdriver::Browser* driver);

// Appends `text` (trimmed) to `seen` unless it is empty or already there.
void add_digest_text(std::vector<std::string>& seen, const std::string& text);
// The first 6 texts joined by " | ".
std::string join_digest(const std::vector<std::string>& texts);

}  // namespace clipmill::diagnostics
