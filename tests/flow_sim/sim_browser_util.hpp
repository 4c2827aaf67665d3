// Helpers for driving the simulator's pages in real Chromium through
// WebDriver: a browser on a profile folder of its own, polling, and reading
// what the page shows.
#pragma once
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "flow/browser_start.hpp"
#include "flow_sim/flow_sim.hpp"

namespace clipmill::sim::testing {

using namespace std::chrono_literals;

inline constexpr auto WAIT = 30s;  // generous: the machine may be busy

// A browser on a profile folder that outlives it, quit at the end. Its
// downloads go to `downloads` without asking.
class ProfileBrowser {
public:
    ProfileBrowser(const std::filesystem::path& profile, const std::filesystem::path& downloads) {
        std::filesystem::create_directories(profile / "Default");
        std::filesystem::create_directories(downloads);
        const auto prefs = profile / "Default" / "Preferences";
        if (!std::filesystem::exists(prefs)) {
            std::ofstream(prefs) << "{\"download\":{\"default_directory\":\"" << downloads.generic_string()
                                 << "\",\"prompt_for_download\":false}}";
        }
        b_ = flow::make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false);
    }
    ~ProfileBrowser() { b_->quit(); }
    webdriver::Browser& operator*() { return *b_; }
    webdriver::Browser* operator->() { return b_.get(); }

private:
    std::shared_ptr<webdriver::Browser> b_;
};

template <typename Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit = WAIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fn()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return fn();
}

// The text of the first match, "<none>" when nothing matches.
inline std::string text_at(webdriver::Browser& b, const std::string& xp) {
    const auto found = b.find_all(webdriver::By::xpath(xp));
    if (found.empty()) return "<none>";
    // A toast may leave between the find and the read; the pollers look again.
    try {
        return b.text(found.front());
    } catch (const webdriver::BrowserError& e) {
        if (e.code() == "stale element reference") return "<gone>";
        throw;
    }
}

inline bool present(webdriver::Browser& b, const std::string& xp) {
    return !b.find_all(webdriver::By::xpath(xp)).empty();
}

inline void click(webdriver::Browser& b, const std::string& xp) {
    b.click(webdriver::wait_clickable(b, webdriver::By::xpath(xp), WAIT));
}

inline std::string attr(webdriver::Browser& b, const std::string& xp, const std::string& name) {
    return b.attribute(webdriver::wait_present(b, webdriver::By::xpath(xp), WAIT), name).value_or("<none>");
}

// Fetches an address of the simulator with the page's cookies, as a client would.
inline httplib::Result fetch_with_page_cookies(webdriver::Browser& b, const FlowSim& sim, const std::string& url) {
    const std::string cookies = b.execute("return document.cookie;").get<std::string>();
    httplib::Client cli("127.0.0.1", sim.port());
    cli.set_read_timeout(10, 0);
    const std::string path = url.rfind(sim.base_url(), 0) == 0 ? url.substr(sim.base_url().size()) : url;
    return cli.Get(path.c_str(), {{"Cookie", cookies}});
}

// Opens home and makes a project with its button ("New project" / "Dự án mới").
inline void new_project(webdriver::Browser& b, const FlowSim& sim, const std::string& label) {
    b.navigate(sim.base_url() + "/");
    click(b, "//button[.//span[.='" + label + "']]");
    webdriver::wait_url_contains(b, "/project/", WAIT);
}

// W3C key codes: Enter is U+E007.
inline const std::string ENTER = "\xee\x80\x87";

}  // namespace clipmill::sim::testing
