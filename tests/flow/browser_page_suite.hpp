// A test suite base with one headless Chromium and one loopback page server
// for the whole suite (a Chrome start costs about a second), and a way to
// open a hand-made page in it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fixture_server.hpp"
#include "test_browser.hpp"

namespace clipmill::testkit {

class BrowserPageSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_ = new TestBrowser();
        fixtures_ = new FixtureServer();
    }
    static void TearDownTestSuite() {
        delete browser_;
        delete fixtures_;
        browser_ = nullptr;
        fixtures_ = nullptr;
    }
    static webdriver::Browser& b() { return **browser_; }

    // Serves `body` inside a UTF-8 page and navigates the browser to it.
    static void open_fixture(const std::string& body) {
        fixtures_->put("/page", "<!doctype html><html><head><meta charset='utf-8'></head><body>" + body +
                                    "</body></html>");
        b().navigate(fixtures_->url("/page"));
    }

    static inline TestBrowser* browser_ = nullptr;
    static inline FixtureServer* fixtures_ = nullptr;
};

}  // namespace clipmill::testkit
