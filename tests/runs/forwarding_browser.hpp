// A real browser behind a seam: every command goes to it unchanged unless a
// test overrides that command, to stage what a real page or a real user does
// to one account's browser (a tab sent to the sign-in page, typing that
// takes its time, a box that takes no keys).
#pragma once
#include <memory>

#include "webdriver/browser.hpp"

namespace clipmill::testkit {

class ForwardingBrowser : public webdriver::Browser {
public:
    explicit ForwardingBrowser(std::shared_ptr<webdriver::Browser> real) : b_(std::move(real)) {}

    void set_page_load_timeout(std::chrono::milliseconds t) override { b_->set_page_load_timeout(t); }
    void navigate(const std::string& url) override { b_->navigate(url); }
    std::string current_url() override { return b_->current_url(); }
    std::vector<std::string> window_handles() override { return b_->window_handles(); }
    void switch_to_window(const std::string& h) override { b_->switch_to_window(h); }
    webdriver::Element find(const webdriver::By& by) override { return b_->find(by); }
    webdriver::Element find_from(const webdriver::Element& r, const webdriver::By& by) override {
        return b_->find_from(r, by);
    }
    std::vector<webdriver::Element> find_all(const webdriver::By& by) override { return b_->find_all(by); }
    std::vector<webdriver::Element> find_all_from(const webdriver::Element& r, const webdriver::By& by) override {
        return b_->find_all_from(r, by);
    }
    bool is_displayed(const webdriver::Element& e) override { return b_->is_displayed(e); }
    bool is_enabled(const webdriver::Element& e) override { return b_->is_enabled(e); }
    nlohmann::json execute(const std::string& s, const std::vector<nlohmann::json>& a) override {
        return b_->execute(s, a);
    }
    void clear(const webdriver::Element& e) override { b_->clear(e); }
    void send_keys(const webdriver::Element& e, const std::string& text) override { b_->send_keys(e, text); }
    void click(const webdriver::Element& e) override { b_->click(e); }
    std::optional<std::string> attribute(const webdriver::Element& e, const std::string& n) override {
        return b_->attribute(e, n);
    }
    std::string text(const webdriver::Element& e) override { return b_->text(e); }
    void screenshot_to(const std::filesystem::path& p) override { b_->screenshot_to(p); }
    void element_screenshot_to(const webdriver::Element& e, const std::filesystem::path& p) override {
        b_->element_screenshot_to(e, p);
    }
    void set_window_size(int w, int h) override { b_->set_window_size(w, h); }
    std::string page_source() override { return b_->page_source(); }
    void press_escape() override { b_->press_escape(); }
    void quit() override { b_->quit(); }

protected:
    webdriver::Browser& real() { return *b_; }

private:
    std::shared_ptr<webdriver::Browser> b_;
};

}  // namespace clipmill::testkit
