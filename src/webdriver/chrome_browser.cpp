// The W3C commands, one request each. quit() sets a flag that the owner's
// transfer and its next command both see, so the owner fails at once instead
// of waiting on a browser that is going away.
#include "webdriver/chrome_browser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/paths.hpp"
#include "webdriver/base64.hpp"

namespace clipmill::webdriver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A driver that does not answer the end of the session within this time is
// busy with a command that will not finish soon; it is then ended by force.
constexpr auto DELETE_SESSION_TIMEOUT = std::chrono::seconds(3);

// Chrome shows a failed load as its own error page, whose address inside
// the page has the "chrome-error:" scheme and which names the network error.
constexpr const char* FAILED_LOAD_SCRIPT =
    "if (location.protocol !== 'chrome-error:') return null;"
    "const c = document.querySelector('.error-code');"
    "return (c && c.textContent.trim()) || 'ERR_FAILED';";

const char* strategy(By::Kind k) {
    switch (k) {
        case By::Kind::XPath: return "xpath";
        case By::Kind::LinkText: return "link text";
        case By::Kind::PartialLinkText: return "partial link text";
    }
    return "xpath";
}

json locator(const By& by) { return json{{"using", strategy(by.kind)}, {"value", by.value}}; }

std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::vector<Element> elements_from(const json& v) {
    if (!v.is_array()) throw BrowserError(INVALID_REPLY, "expected a list of elements: " + v.dump());
    std::vector<Element> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(element_from_json(e));
    return out;
}

std::string string_from(const json& v, const char* what) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    throw BrowserError(INVALID_REPLY, std::string("expected text for ") + what + ": " + v.dump());
}

void write_png(const json& v, const fs::path& png) {
    std::string bytes;
    try {
        bytes = base64_decode(string_from(v, "a screenshot"));
    } catch (const std::invalid_argument&) {
        throw BrowserError(INVALID_REPLY, "screenshot is not base64");
    }
    std::ofstream out(png, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw fs::filesystem_error("cannot write screenshot", png,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

}  // namespace

ChromeBrowser::ChromeBrowser(std::unique_ptr<DriverService> service, std::string session_id, json capabilities,
                             std::shared_ptr<void> held)
    : held_(std::move(held)),
      service_(std::move(service)),
      session_(std::move(session_id)),
      capabilities_(std::move(capabilities)),
      driver_pid_(service_->pid()),
      driver_url_(service_->url()),
      wire_(service_->url(), &quitting_) {}

ChromeBrowser::~ChromeBrowser() { quit(); }

std::string ChromeBrowser::session_path(std::string_view tail) const {
    return "/session/" + session_ + std::string(tail);
}

std::string ChromeBrowser::element_path(const Element& e, std::string_view tail) const {
    return session_path("/element/" + percent_encode(e.id) + std::string(tail));
}

void ChromeBrowser::set_page_load_timeout(std::chrono::milliseconds t) {
    wire_.post(session_path("/timeouts"), json{{"pageLoad", t.count()}});
}

void ChromeBrowser::navigate(const std::string& url) {
    wire_.post(session_path("/url"), json{{"url", url}});
    // The driver reports only some failed loads (an unknown host) as errors;
    // others (a refused connection) leave Chrome's error page and a success.
    // A load that failed must fail the command whatever the cause.
    json failed;
    try {
        failed = wire_.post(session_path("/execute/sync"), json{{"script", FAILED_LOAD_SCRIPT}, {"args", json::array()}});
    } catch (const BrowserError& e) {
        if (e.session_lost()) throw;
        return;  // the page is already changing again: it did load
    }
    if (failed.is_string()) throw BrowserError("unknown error", "net::" + failed.get<std::string>() + " loading " + url);
}

std::string ChromeBrowser::current_url() { return string_from(wire_.get(session_path("/url")), "the address"); }

std::vector<std::string> ChromeBrowser::window_handles() {
    const json v = wire_.get(session_path("/window/handles"));
    if (!v.is_array()) throw BrowserError(INVALID_REPLY, "expected a list of window handles: " + v.dump());
    std::vector<std::string> now;
    for (const auto& h : v) now.push_back(string_from(h, "a window handle"));
    // The driver does not promise an order; callers count on the newest
    // window being last, so the order of first sight is kept here.
    std::vector<std::string> ordered;
    for (const auto& h : handle_order_) {
        if (std::find(now.begin(), now.end(), h) != now.end()) ordered.push_back(h);
    }
    for (const auto& h : now) {
        if (std::find(ordered.begin(), ordered.end(), h) == ordered.end()) ordered.push_back(h);
    }
    handle_order_ = ordered;
    return ordered;
}

void ChromeBrowser::switch_to_window(const std::string& handle) {
    wire_.post(session_path("/window"), json{{"handle", handle}});
    // Switching only redirects the commands: in a headless Chrome without a
    // GPU the tab stays in the background, where the page's timers barely
    // run and its results never appear. Bringing it to the front is what a
    // person's click on the tab does; a driver without the command is no error.
    try {
        wire_.post(session_path("/goog/cdp/execute"), json{{"cmd", "Page.bringToFront"}, {"params", json::object()}});
    } catch (const BrowserError&) {
        if (quitting_.load()) throw;
    }
}

Element ChromeBrowser::find(const By& by) { return element_from_json(wire_.post(session_path("/element"), locator(by))); }

Element ChromeBrowser::find_from(const Element& root, const By& by) {
    return element_from_json(wire_.post(element_path(root, "/element"), locator(by)));
}

std::vector<Element> ChromeBrowser::find_all(const By& by) {
    return elements_from(wire_.post(session_path("/elements"), locator(by)));
}

std::vector<Element> ChromeBrowser::find_all_from(const Element& root, const By& by) {
    return elements_from(wire_.post(element_path(root, "/elements"), locator(by)));
}

bool ChromeBrowser::is_displayed(const Element& e) {
    const json v = wire_.get(element_path(e, "/displayed"));
    return v.is_boolean() && v.get<bool>();
}

bool ChromeBrowser::is_enabled(const Element& e) {
    const json v = wire_.get(element_path(e, "/enabled"));
    return v.is_boolean() && v.get<bool>();
}

json ChromeBrowser::execute(const std::string& script, const std::vector<json>& args) {
    return wire_.post(session_path("/execute/sync"), json{{"script", script}, {"args", args}});
}

void ChromeBrowser::clear(const Element& e) { wire_.post(element_path(e, "/clear"), json::object()); }

void ChromeBrowser::send_keys(const Element& e, const std::string& text) {
    wire_.post(element_path(e, "/value"), json{{"text", text}});
}

void ChromeBrowser::click(const Element& e) { wire_.post(element_path(e, "/click"), json::object()); }

std::optional<std::string> ChromeBrowser::attribute(const Element& e, const std::string& name) {
    const json v = wire_.get(element_path(e, "/attribute/" + percent_encode(name)));
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string ChromeBrowser::text(const Element& e) { return string_from(wire_.get(element_path(e, "/text")), "element text"); }

void ChromeBrowser::screenshot_to(const fs::path& png) { write_png(wire_.get(session_path("/screenshot")), png); }

void ChromeBrowser::element_screenshot_to(const Element& e, const fs::path& png) {
    write_png(wire_.get(element_path(e, "/screenshot")), png);
}

void ChromeBrowser::set_window_size(int width, int height) {
    wire_.post(session_path("/window/rect"), json{{"width", width}, {"height", height}});
}

std::string ChromeBrowser::page_source() { return string_from(wire_.get(session_path("/source")), "page source"); }

void ChromeBrowser::press_escape() {
    const std::string escape = "\xEE\x80\x8C";  // U+E00C, the WebDriver Escape key
    const json keys = json::array({json{{"type", "keyDown"}, {"value", escape}}, json{{"type", "keyUp"}, {"value", escape}}});
    wire_.post(session_path("/actions"),
               json{{"actions", json::array({json{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}});
}

std::vector<std::string> ChromeBrowser::cookie_jar() {
    // The driver answers the cookies that match the current page, HttpOnly
    // ones among them, each with its domain.
    const json v = wire_.get(session_path("/cookie"));
    std::vector<std::string> lines;
    if (!v.is_array()) return lines;
    for (const auto& c : v) {
        if (!c.is_object()) continue;
        const std::string name = c.value("name", "");
        const std::string value = c.value("value", "");
        std::string domain = c.value("domain", "");
        if (name.empty() || domain.empty()) continue;
        const bool subdomains = domain.front() == '.';
        if (c.value("httpOnly", false)) domain = "#HttpOnly_" + domain;
        lines.push_back(domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" + c.value("path", "/") + "\t" +
                        (c.value("secure", false) ? "TRUE" : "FALSE") + "\t0\t" + name + "\t" + value);
    }
    return lines;
}

void ChromeBrowser::quit() {
    quitting_ = true;
    std::lock_guard lock(quit_mutex_);
    if (quit_done_) return;
    quit_done_ = true;
    // The owner's connection may be in use this very moment, so the end of
    // the session goes over a connection of its own.
    try {
        Wire w(driver_url_);
        w.set_request_timeout(DELETE_SESSION_TIMEOUT);
        w.set_connect_timeout(std::chrono::milliseconds(500));
        w.del(session_path(""));
    } catch (const std::exception&) {
        // The driver is gone or busy; stopping it below ends the browser too.
    }
    service_->stop();
    // Only now is the profile free: the browser and its driver are gone.
    held_.reset();
}

}  // namespace clipmill::webdriver
