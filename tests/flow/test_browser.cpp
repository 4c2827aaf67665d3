#include "test_browser.hpp"

#include "flow/browser_start.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::testkit {

TestBrowser::TestBrowser() : profile_(make_temp_dir("clipmill-profile")) {
    browser_ = flow::make_uc_driver(profile_ / "Varrow", std::nullopt, /*headless=*/true, /*use_gpu=*/false);
}

TestBrowser::~TestBrowser() {
    if (browser_) browser_->quit();
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
}

void TestBrowser::keep_first_window_only() {
    auto handles = browser_->window_handles();
    // Flow's tab was opened by the page, so the page may close it again.
    for (std::size_t i = handles.size(); i > 1; --i) {
        browser_->switch_to_window(handles[i - 1]);
        browser_->execute("window.close();");
    }
    browser_->switch_to_window(handles.front());
}

}  // namespace clipmill::testkit
