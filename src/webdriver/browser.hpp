// One Chrome under WebDriver control: the W3C commands the program uses.
// One thread at a time works with a Browser; quit() may come from any other
// thread at any moment and makes the owner's current or next command throw a
// BrowserError (never crash or hang).
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/quittable.hpp"
#include "webdriver/errors.hpp"

namespace clipmill::webdriver {

struct By {
    enum class Kind { XPath, LinkText, PartialLinkText };
    Kind kind;
    std::string value;
    static By xpath(std::string v) { return {Kind::XPath, std::move(v)}; }
    static By link_text(std::string v) { return {Kind::LinkText, std::move(v)}; }
    static By partial_link_text(std::string v) { return {Kind::PartialLinkText, std::move(v)}; }
};

// A W3C web element reference.
struct Element {
    std::string id;
    nlohmann::json to_json() const;  // {"element-6066-11e4-a52e-4f735466cecf": id}
};

struct StartOptions {
    std::vector<std::string> chrome_args;      // the switch list, each one argument
    std::filesystem::path chromedriver;        // empty: resource folder first, then the search path
    std::filesystem::path chrome_binary;       // empty: chromedriver finds Chrome
    // Private folder for the patched driver copy and what the driver learns
    // of the browser; empty: "uc_driver" in the working folder.
    std::filesystem::path driver_dir;
    std::filesystem::path driver_log;          // chromedriver's output; empty: discarded
    // Kept by the started browser until it quits (the profile's lock).
    std::shared_ptr<void> held_until_quit;
};

class Browser : public Quittable {
public:
    // Starts chromedriver and Chrome so that pages see no automation markers.
    // Throws BrowserError when either cannot be started.
    static std::shared_ptr<Browser> start(const StartOptions& options);

    virtual ~Browser() = default;

    virtual void set_page_load_timeout(std::chrono::milliseconds t) = 0;
    virtual void navigate(const std::string& url) = 0;
    virtual std::string current_url() = 0;
    virtual std::vector<std::string> window_handles() = 0;
    virtual void switch_to_window(const std::string& handle) = 0;

    // Throws BrowserError("no such element") when nothing matches.
    virtual Element find(const By& by) = 0;
    virtual Element find_from(const Element& root, const By& by) = 0;
    // Empty when nothing matches.
    virtual std::vector<Element> find_all(const By& by) = 0;
    virtual std::vector<Element> find_all_from(const Element& root, const By& by) = 0;

    virtual bool is_displayed(const Element& e) = 0;
    virtual bool is_enabled(const Element& e) = 0;

    // `script` is a function body; arguments may hold Element::to_json().
    // Returns the JSON result: bool, string, number, null, or an element object.
    virtual nlohmann::json execute(const std::string& script, const std::vector<nlohmann::json>& args = {}) = 0;

    virtual void clear(const Element& e) = 0;
    virtual void send_keys(const Element& e, const std::string& text) = 0;
    virtual void click(const Element& e) = 0;
    virtual std::optional<std::string> attribute(const Element& e, const std::string& name) = 0;
    virtual std::string text(const Element& e) = 0;

    virtual void screenshot_to(const std::filesystem::path& png) = 0;
    virtual void element_screenshot_to(const Element& e, const std::filesystem::path& png) = 0;
    virtual void set_window_size(int width, int height) = 0;
    virtual std::string page_source() = 0;
    virtual void press_escape() = 0;

    // The cookies of the page open now, one Netscape cookie-file line each
    // ("domain\tTRUE\tpath\tFALSE\t0\tname\tvalue", HttpOnly ones with
    // "#HttpOnly_" before the domain): a file the page offers may be served
    // only with them, and a jar sends each only to its own domain, also
    // after a redirect. The real browser asks its driver; the default reads
    // document.cookie for the page's own host, which lacks HttpOnly ones.
    virtual std::vector<std::string> cookie_jar();

    // Ends the session, chromedriver and Chrome. Any thread; repeated calls are harmless.
    void quit() override = 0;
};

// Script click: "arguments[0].click();" with the element.
void script_click(Browser& b, const Element& e);
// Reads a script result as an element (throws BrowserError when it is not one).
Element element_from_json(const nlohmann::json& v);

// Waits poll with a short interval on a monotonic clock; each throws TimeoutError
// at its limit. A wait rooted at an element searches inside that element only.
// Only the first match of the locator is looked at.
Element wait_clickable(Browser& b, const By& by, std::chrono::milliseconds timeout,
                       const std::optional<Element>& root = std::nullopt);
Element wait_present(Browser& b, const By& by, std::chrono::milliseconds timeout,
                     const std::optional<Element>& root = std::nullopt);
void wait_window_count(Browser& b, std::size_t n, std::chrono::milliseconds timeout);
void wait_url_contains(Browser& b, const std::string& part, std::chrono::milliseconds timeout);

}  // namespace clipmill::webdriver
