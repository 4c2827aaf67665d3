#include "browser_kit.hpp"

#include <gtest/gtest.h>

#include "flow/browser_start.hpp"
#include "process_watch.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::testkit {

namespace {

class EndOfProgramCheck : public ::testing::Environment {
public:
    void TearDown() override {
        // Whatever a test started is gone once every browser was quit.
        const auto left = tagged_processes_after(std::chrono::seconds(10));
        EXPECT_TRUE(left.empty()) << "left behind: " << describe(left);
        std::error_code ec;
        std::filesystem::remove_all(shared_driver_dir(), ec);
    }
};
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new EndOfProgramCheck);

}  // namespace

const std::filesystem::path& shared_driver_dir() {
    static const std::filesystem::path dir = make_temp_dir("clipmill-driver");
    return dir;
}

webdriver::StartOptions headless_options(const std::filesystem::path& profile) {
    webdriver::StartOptions o;
    o.chrome_args = {"--user-data-dir=" + profile.string(), "--headless=new", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-first-run", "--window-size=1280,1000"};
    if (flow::running_as_root()) o.chrome_args.push_back("--no-sandbox");
    o.driver_dir = shared_driver_dir();
    return o;
}

HeadlessBrowser::HeadlessBrowser() : profile_(make_temp_dir("clipmill-profile")) {
    browser_ = webdriver::Browser::start(headless_options(profile_));
}

HeadlessBrowser::~HeadlessBrowser() {
    if (browser_) browser_->quit();
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
}

}  // namespace clipmill::testkit
