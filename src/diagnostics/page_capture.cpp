#include "diagnostics/page_capture.hpp"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace clipmill::diagnostics {

namespace wd = webdriver;

namespace {

constexpr int WINDOW_WIDTH = 1440;
constexpr int MIN_HEIGHT = 900;
constexpr int MAX_HEIGHT = 4000;

// The page height (the window's own inner height is one of the candidates,
// so a short page never gets a window lower than what it already shows) and
// the window's outer size, which is what a resize sets and so what puts the
// window back afterwards.
constexpr const char* MEASURE_SCRIPT = R"JS(
var b = document.body ? document.body.scrollHeight : 0;
var d = document.documentElement ? document.documentElement.scrollHeight : 0;
return {page: Math.max(b, d, window.innerHeight), width: window.outerWidth, height: window.outerHeight};
)JS";

Capture written() { return {true, {}}; }

Capture failed(std::string why) { return {false, text::collapse_white_space(why)}; }

Capture failed(const std::exception& e) {
    if (const auto* be = dynamic_cast<const wd::BrowserError*>(&e); be && be->session_lost())
        return failed("trình duyệt đã đóng");
    return failed(e.what());
}

// The platform's own words for the last failed file call.
Capture failed_file(const char* what, const std::filesystem::path& p) {
    const int err = errno ? errno : EIO;
    return failed(std::string(what) + " " + u8string(p.filename()) + ": " + std::generic_category().message(err));
}

Capture no_browser() { return failed("không có trình duyệt"); }

struct WindowSize {
    int width;
    int height;
};

// The height the page wants and the window's size now, or no value when
// the page does not tell both.
std::optional<std::pair<int, WindowSize>> measure(wd::Browser& driver) {
    const auto m = driver.execute(MEASURE_SCRIPT);
    if (!m.is_object()) return std::nullopt;
    const auto page = m.value("page", nlohmann::json());
    const auto width = m.value("width", nlohmann::json());
    const auto height = m.value("height", nlohmann::json());
    if (!page.is_number() || !width.is_number() || !height.is_number()) return std::nullopt;
    const WindowSize now{static_cast<int>(width.get<double>()), static_cast<int>(height.get<double>())};
    if (now.width <= 0 || now.height <= 0) return std::nullopt;
    return std::pair{window_height_for(page.get<double>()), now};
}

}  // namespace

int window_height_for(double content_height) {
    if (!(content_height >= MIN_HEIGHT)) return MIN_HEIGHT;  // also NaN
    if (content_height >= MAX_HEIGHT) return MAX_HEIGHT;
    return static_cast<int>(std::trunc(content_height));
}

Capture save_fullpage_screenshot(wd::Browser* driver, const std::filesystem::path& path_png) {
    if (!driver) return no_browser();

    // A window that cannot be measured is not resized: one we could not put
    // back would change the page for the run that goes on in it.
    std::optional<WindowSize> found;
    try {
        if (const auto m = measure(*driver)) {
            found = m->second;
            driver->set_window_size(WINDOW_WIDTH, m->first);
        }
    } catch (...) {
    }

    Capture result;
    try {
        driver->screenshot_to(path_png);
        result = written();
    } catch (const std::exception& e) {
        result = failed(e);
    }

    if (found) {
        try {
            driver->set_window_size(found->width, found->height);
        } catch (...) {
        }
    }
    return result;
}

Capture save_page_html(wd::Browser* driver, const std::filesystem::path& path_html) {
    if (!driver) return no_browser();
    try {
        const std::string html = driver->page_source();
        errno = 0;
        std::ofstream out(path_html, std::ios::binary | std::ios::trunc);
        if (!out) return failed_file("cannot create", path_html);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
        out.close();
        if (!out) return failed_file("cannot write", path_html);
        return written();
    } catch (const std::exception& e) {
        return failed(e);
    }
}

Capture elem_screenshot_if_possible(wd::Browser* driver, const std::string& xp,
                                    const std::filesystem::path& path_png) {
    if (!driver) return no_browser();
    try {
        const wd::Element e = driver->find(wd::By::xpath(xp));
        driver->element_screenshot_to(e, path_png);
        return written();
    } catch (const std::exception& e) {
        return failed(e);
    }
}

}  // namespace clipmill::diagnostics
