// One headless Chromium for a browser test suite, on a fresh profile folder.
#pragma once
#include <filesystem>
#include <memory>

#include "webdriver/browser.hpp"

namespace clipmill::testkit {

class TestBrowser {
public:
    TestBrowser();
    ~TestBrowser();  // quits the browser and removes the profile folder
    TestBrowser(const TestBrowser&) = delete;
    TestBrowser& operator=(const TestBrowser&) = delete;

    webdriver::Browser& operator*() const { return *browser_; }
    webdriver::Browser* operator->() const { return browser_.get(); }
    webdriver::Browser* get() const { return browser_.get(); }

    // Closes every window but the first and switches to it, so a test that
    // opened Flow in a second tab leaves one window behind.
    void keep_first_window_only();

private:
    std::filesystem::path profile_;
    std::shared_ptr<webdriver::Browser> browser_;
};

}  // namespace clipmill::testkit
