// The window's end with real browsers: a stop signal quits them like
// "Dừng & Thoát", and a browser that finishes starting after the window
// began closing is quit as soon as it arrives, leaving no process behind.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QPushButton>

#include "app/stop_signals.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "flow/browser_start.hpp"
#include "flow_sim/flow_sim.hpp"
#include "process_watch.hpp"
#include "webdriver/browser.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

// A window on the simulator whose browsers are headless Chromium; a start
// can be held back until the test lets it go on.
struct CloseFixture {
    CloseFixture() {
        set_resource_dir(work.path());
        app::AppOptions options;
        options.dialogs = dialogs;
        options.site = flow::FlowSite{sim.base_url(), "accounts.example.invalid"};
        options.start_browser = [this](const fs::path& profile, const std::optional<std::string>& proxy, bool,
                                       bool) {
            starting = true;
            while (hold_start.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto browser = flow::make_uc_driver(profile, proxy, true, false);
            started = true;
            return browser;
        };
        app = std::make_unique<app::UCLoginApp>(options);
    }
    ~CloseFixture() {
        hold_start = false;
        if (app) app->on_close();
        app.reset();
        flush_deferred_deletes();
        set_resource_dir(executable_dir());
    }

    testkit::TempWorkDir work{"clipmill-close"};
    sim::FlowSim sim;
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::atomic<bool> hold_start{false};
    std::atomic<bool> starting{false};
    std::atomic<bool> started{false};
    std::unique_ptr<app::UCLoginApp> app;
};

// Standard output into a file for the life of the object: after the close,
// log lines reach only standard output.
class StdoutCapture {
public:
    StdoutCapture() : file_(testkit::make_temp_dir("stdout") / "stdout.txt") {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        fs::remove_all(file_.parent_path());
    }
    std::string text() const { return read_file(file_); }

private:
    fs::path file_;
    int saved_ = -1;
};

}  // namespace

// Closing the window while the sign-in browser starts: the browser that
// arrives afterwards is quit at once, and no chromedriver or Chrome is left.
TEST(CloseWhileABrowserStarts, TheLateBrowserIsQuit) {
    CloseFixture f;
    auto& a = *f.app;
    StdoutCapture out;
    f.hold_start = true;
    a.btn_login->click();
    ASSERT_TRUE(wait_until([&] { return f.starting.load(); }, 10000));
    a.on_close();
    f.hold_start = false;
    ASSERT_TRUE(wait_until([&] { return f.started.load(); }, 60000));
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(15));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
    // The sign-in's threads end on the quit browser's errors; the window
    // object must outlive them.
    ASSERT_TRUE(wait_until([&] { return out.text().find("[Varrow] Lỗi chờ đăng nhập: ") != std::string::npos; },
                           30000))
        << out.text();
}

#if !defined(_WIN32)
// SIGTERM, SIGINT and SIGHUP go through the window's own close: every
// browser is quit and the window is hidden.
TEST(StopSignals, EndTheWindowAsStopAndQuitDoes) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        CloseFixture f;
        auto& a = *f.app;
        a.root->show();
        const fs::path profile = f.work.path() / "signal-profile";
        auto browser = flow::make_uc_driver(profile, std::nullopt, true, false);
        a.add_driver(browser);
        int received = 0;
        app::StopSignals stop([&](int s) {
            received = s;
            a.on_close();
        });
        ASSERT_EQ(::raise(sig), 0);
        ASSERT_TRUE(wait_until([&] { return a.shutdown.is_set(); }, 20000)) << sig;
        EXPECT_FALSE(a.root->isVisible());
        EXPECT_EQ(received, sig);
        EXPECT_TRUE(a.shutdown.is_set());
        EXPECT_THROW(browser->current_url(), webdriver::BrowserError) << sig;
    }
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(15));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}
#endif
