// Best-effort captures of the page: a tall viewport screenshot, the page's
// HTML and one element's screenshot. A missing browser (nullptr) or any
// failure simply leaves the file unwritten and says why; none of these throws.
#pragma once
#include <filesystem>
#include <string>

#include "webdriver/browser.hpp"

namespace clipmill::diagnostics {

// What became of one capture.
struct Capture {
    bool written = false;
    std::string failure;  // why nothing was written, one line; empty when written
};

// The window height a page of `content_height` pixels gets: the whole part,
// clamped to 900..4000.
int window_height_for(double content_height);

// Resizes the window to 1440 wide and as tall as the page (clamped), saves a
// viewport screenshot, and puts the window back to the size it had, so the
// work that follows sees the page as before. When that size cannot be read
// the window is left alone and the screenshot shows what it shows.
Capture save_fullpage_screenshot(webdriver::Browser* driver, const std::filesystem::path& path_png);

// Writes the page source to the file as UTF-8.
Capture save_page_html(webdriver::Browser* driver, const std::filesystem::path& path_html);

// Screenshot of the first element the locator finds; no file when none.
Capture elem_screenshot_if_possible(webdriver::Browser* driver, const std::string& xp,
                                    const std::filesystem::path& path_png);

}  // namespace clipmill::diagnostics
