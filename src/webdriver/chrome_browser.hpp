// The Browser over a chromedriver session: each command is one HTTP request
// on the browser's own connection; quit() may come from any thread.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webdriver/browser.hpp"
#include "webdriver/service.hpp"
#include "webdriver/wire.hpp"

namespace clipmill::webdriver {

class ChromeBrowser final : public Browser {
public:
    // `held` is released once the browser has quit.
    ChromeBrowser(std::unique_ptr<DriverService> service, std::string session_id, nlohmann::json capabilities,
                  std::shared_ptr<void> held = {});
    ~ChromeBrowser() override;

    void set_page_load_timeout(std::chrono::milliseconds t) override;
    void navigate(const std::string& url) override;
    std::string current_url() override;
    std::vector<std::string> window_handles() override;
    void switch_to_window(const std::string& handle) override;

    Element find(const By& by) override;
    Element find_from(const Element& root, const By& by) override;
    std::vector<Element> find_all(const By& by) override;
    std::vector<Element> find_all_from(const Element& root, const By& by) override;

    bool is_displayed(const Element& e) override;
    bool is_enabled(const Element& e) override;
    nlohmann::json execute(const std::string& script, const std::vector<nlohmann::json>& args = {}) override;

    void clear(const Element& e) override;
    void send_keys(const Element& e, const std::string& text) override;
    void click(const Element& e) override;
    std::optional<std::string> attribute(const Element& e, const std::string& name) override;
    std::string text(const Element& e) override;

    void screenshot_to(const std::filesystem::path& png) override;
    void element_screenshot_to(const Element& e, const std::filesystem::path& png) override;
    void set_window_size(int width, int height) override;
    std::string page_source() override;
    void press_escape() override;
    std::vector<std::string> cookie_jar() override;

    void quit() override;

    // What tests and diagnostics look at.
    long driver_pid() const { return driver_pid_; }
    const std::string& session_id() const { return session_; }
    const nlohmann::json& capabilities() const { return capabilities_; }
    // The address of the driver; lets a caller talk to the same session.
    std::string driver_url() const { return driver_url_; }

private:
    std::string session_path(std::string_view tail) const;
    std::string element_path(const Element& e, std::string_view tail) const;

    std::atomic<bool> quitting_{false};
    std::mutex quit_mutex_;
    bool quit_done_ = false;
    std::shared_ptr<void> held_;
    std::unique_ptr<DriverService> service_;
    const std::string session_;
    const nlohmann::json capabilities_;
    const long driver_pid_;
    const std::string driver_url_;
    Wire wire_;
    // Window handles in the order this browser first saw them.
    std::vector<std::string> handle_order_;
};

}  // namespace clipmill::webdriver
