#include "diagnostics/page_capture.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace clipmill::diagnostics {

namespace wd = webdriver;

namespace {

constexpr int WINDOW_WIDTH = 1440;
constexpr int MIN_HEIGHT = 900;
constexpr int MAX_HEIGHT = 4000;

// The window's own inner height is one of the candidates, so a short page
// never shrinks the window below what it already shows.
constexpr const char* PAGE_HEIGHT_SCRIPT = R"JS(
var b = document.body ? document.body.scrollHeight : 0;
var d = document.documentElement ? document.documentElement.scrollHeight : 0;
return Math.max(b, d, window.innerHeight);
)JS";

}  // namespace

int window_height_for(double content_height) {
    if (!(content_height >= MIN_HEIGHT)) return MIN_HEIGHT;  // also NaN
    if (content_height >= MAX_HEIGHT) return MAX_HEIGHT;
    return static_cast<int>(std::trunc(content_height));
}

void save_fullpage_screenshot(wd::Browser* driver, const std::filesystem::path& path_png) {
    if (!driver) return;
    try {
        const auto h = driver->execute(PAGE_HEIGHT_SCRIPT);
        if (h.is_number()) driver->set_window_size(WINDOW_WIDTH, window_height_for(h.get<double>()));
    } catch (...) {
    }
    try {
        driver->screenshot_to(path_png);
    } catch (...) {
    }
}

void save_page_html(wd::Browser* driver, const std::filesystem::path& path_html) {
    if (!driver) return;
    try {
        const std::string html = driver->page_source();
        std::ofstream out(path_html, std::ios::binary | std::ios::trunc);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
    } catch (...) {
    }
}

void elem_screenshot_if_possible(wd::Browser* driver, const std::string& xp, const std::filesystem::path& path_png) {
    if (!driver) return;
    try {
        const wd::Element e = driver->find(wd::By::xpath(xp));
        driver->element_screenshot_to(e, path_png);
    } catch (...) {
    }
}

}  // namespace clipmill::diagnostics
