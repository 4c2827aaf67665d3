// Start options for a headless test browser on a profile folder of its own,
// and the test-program-wide folder for the patched driver copy.
#pragma once
#include <filesystem>
#include <memory>

#include "webdriver/browser.hpp"

namespace clipmill::testkit {

// One folder per test program, removed when the program ends.
const std::filesystem::path& shared_driver_dir();

webdriver::StartOptions headless_options(const std::filesystem::path& profile);

// A headless browser on a fresh temporary profile, quit and removed at the end.
class HeadlessBrowser {
public:
    HeadlessBrowser();
    ~HeadlessBrowser();
    webdriver::Browser& operator*() { return *browser_; }
    webdriver::Browser* operator->() { return browser_.get(); }
    const std::shared_ptr<webdriver::Browser>& handle() { return browser_; }

private:
    std::filesystem::path profile_;
    std::shared_ptr<webdriver::Browser> browser_;
};

}  // namespace clipmill::testkit
