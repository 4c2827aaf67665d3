// A browser's life as pages and threads see it: the start that pages cannot
// tell from a person's browser, and a quit from another thread that ends the
// owner's work at once and leaves no process behind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "browser_kit.hpp"
#include "page_server.hpp"
#include "process_watch.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/browser.hpp"
#include "webdriver/chrome_browser.hpp"
#include "webdriver/errors.hpp"
#include "webdriver/service.hpp"
#include "webdriver/stealth.hpp"

namespace clipmill::webdriver {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// What the page itself sees, recorded by the first script of the page and
// again on demand (chromedriver plants its helpers when it first runs a
// script in a page, so the second look is the telling one).
const char* const REPORT_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><script>
function look() {
  const names = [];
  for (const o of [window, document]) {
    for (const n of Object.getOwnPropertyNames(o)) names.push(n);
    for (const n in o) names.push(n);
  }
  return {
    webdriver: navigator.webdriver === true,
    userAgent: navigator.userAgent,
    markers: names.filter(n => /^\$?cdc_/.test(n) || /^\$?[a-z]{3}_[a-zA-Z0-9]{22}_/.test(n)),
  };
}
window.firstLook = look();
</script></head><body>
<a id="tab" href="/report?tab=2" target="_blank">thẻ khác</a>
</body></html>)";

class Pages {
public:
    Pages() {
        server.http().Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                agents.push_back(req.get_header_value("User-Agent"));
            }
            res.set_content(REPORT_PAGE, "text/html; charset=utf-8");
        });
        server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, 30s, [this] { return release; });
            res.set_content("<p>late</p>", "text/html");
        });
        server.start();
    }
    ~Pages() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    testkit::PageServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::string> agents;
};

void expect_unmarked(const nlohmann::json& look, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(look.at("webdriver"), false);
    const std::string ua = look.at("userAgent").get<std::string>();
    EXPECT_EQ(ua.find("HeadlessChrome"), std::string::npos) << ua;
    EXPECT_NE(ua.find("Chrome/"), std::string::npos) << ua;
    EXPECT_TRUE(look.at("markers").empty()) << look.at("markers").dump();
}

TEST(BrowserStealth, PagesSeeNoAutomationInAnyTab) {
    Pages pages;
    {
        testkit::HeadlessBrowser b;
        b->navigate(pages.server.url("/report"));
        // Work the page the way the program does, so the driver has run its
        // own scripts in it before the page looks again.
        b->find(By::xpath("//a[@id='tab']"));
        expect_unmarked(b->execute("return window.firstLook;"), "first look, first tab");
        expect_unmarked(b->execute("return look();"), "after driver scripts, first tab");

        script_click(*b, b->find(By::xpath("//a[@id='tab']")));
        wait_window_count(*b, 2, 10s);
        b->switch_to_window(b->window_handles().back());
        wait_url_contains(*b, "tab=2", 10s);
        wait_present(*b, By::xpath("//a[@id='tab']"), 10s);
        expect_unmarked(b->execute("return window.firstLook;"), "first look, second tab");
        expect_unmarked(b->execute("return look();"), "after driver scripts, second tab");
    }
    std::lock_guard lock(pages.mutex);
    ASSERT_EQ(pages.agents.size(), 2u);
    for (const auto& ua : pages.agents) EXPECT_EQ(ua.find("HeadlessChrome"), std::string::npos) << ua;
}

TEST(BrowserStealth, DriverAdditionsReachChrome) {
    testkit::HeadlessBrowser b;
    b->navigate("chrome://version");
    const std::string command_line = b->text(b->find(By::xpath("//*[@id='command_line']")));
    EXPECT_NE(command_line.find("--disable-blink-features=AutomationControlled"), std::string::npos);
    EXPECT_EQ(command_line.find("--enable-automation"), std::string::npos);
    EXPECT_NE(command_line.find("--user-agent="), std::string::npos);
}

TEST(BrowserStealth, AWrongRememberedVersionIsCorrectedAtStart) {
    // As after a browser update: the remembered version no longer holds.
    const auto dir = testkit::make_temp_dir("clipmill-driver");
    const auto profile = testkit::make_temp_dir("clipmill-profile");
    remember_browser_major(dir, 99);
    auto o = testkit::headless_options(profile);
    o.driver_dir = dir;
    auto b = Browser::start(o);
    auto* chrome = dynamic_cast<ChromeBrowser*>(b.get());
    ASSERT_NE(chrome, nullptr);
    const auto actual = major_version(chrome->capabilities().value("browserVersion", ""));
    ASSERT_TRUE(actual.has_value());
    ASSERT_NE(*actual, 99);
    const std::string ua = b->execute("return navigator.userAgent;").get<std::string>();
    EXPECT_NE(ua.find("Chrome/" + std::to_string(*actual) + "."), std::string::npos) << ua;
    EXPECT_EQ(ua.find("HeadlessChrome"), std::string::npos) << ua;
    EXPECT_EQ(guess_browser_major(dir, ""), actual);
    b->quit();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(profile);
}

// Runs `work` on a thread of its own, quits the browser from this thread
// once the work is under way, and reports how the work ended.
struct Outcome {
    bool threw_browser_error = false;
    bool threw_timeout = false;
    bool session_lost = false;
    std::string message;
    std::chrono::milliseconds after_quit{};
};

template <typename Work>
Outcome quit_during(Browser& b, std::chrono::milliseconds head_start, Work work) {
    Outcome out;
    std::atomic<bool> started{false};
    clock::time_point quit_at{};
    std::atomic<bool> quit_called{false};
    std::thread owner([&] {
        started = true;
        try {
            work();
        } catch (const TimeoutError& e) {
            out.threw_timeout = true;
            out.threw_browser_error = true;
            out.message = e.what();
        } catch (const BrowserError& e) {
            out.threw_browser_error = true;
            out.session_lost = e.session_lost();
            out.message = e.what();
        }
        while (!quit_called) std::this_thread::sleep_for(1ms);
        out.after_quit = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - quit_at);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(head_start);
    quit_at = clock::now();
    quit_called = true;
    b.quit();
    owner.join();
    return out;
}

TEST(BrowserQuit, QuitFromAnotherThreadEndsALongWait) {
    const auto profile = testkit::make_temp_dir("clipmill-profile");
    auto b = Browser::start(testkit::headless_options(profile));
    b->navigate("about:blank");
    const Outcome out =
        quit_during(*b, 700ms, [&] { wait_present(*b, By::xpath("//never-there"), std::chrono::seconds(30)); });
    EXPECT_TRUE(out.threw_browser_error);
    EXPECT_FALSE(out.threw_timeout) << out.message;
    EXPECT_TRUE(out.session_lost) << out.message;
    // Loose sanity bound: the 30 s wait must not have run its course.
    EXPECT_LT(out.after_quit, 2s);

    // Every later command fails the same way, and quitting again is harmless.
    try {
        b->current_url();
        ADD_FAILURE() << "a command on a quit browser succeeded";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(e.session_lost()) << e.code();
    }
    b->quit();
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
    std::filesystem::remove_all(profile);
}

TEST(BrowserQuit, QuitAbortsACommandInFlight) {
    Pages pages;
    const auto profile = testkit::make_temp_dir("clipmill-profile");
    auto b = Browser::start(testkit::headless_options(profile));
    // The page's server holds its answer for 30 s: the navigation stays in flight.
    const Outcome out = quit_during(*b, 700ms, [&] { b->navigate(pages.server.url("/slow")); });
    EXPECT_TRUE(out.threw_browser_error);
    EXPECT_TRUE(out.session_lost) << out.message;
    EXPECT_LT(out.after_quit, 5s);
    b.reset();
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
    std::filesystem::remove_all(profile);
}

TEST(BrowserQuit, QuitFromTwoThreadsAtOnceAndDroppingTheHandle) {
    const auto profile = testkit::make_temp_dir("clipmill-profile");
    {
        auto b = Browser::start(testkit::headless_options(profile));
        auto* chrome = dynamic_cast<ChromeBrowser*>(b.get());
        ASSERT_NE(chrome, nullptr);
        EXPECT_GT(chrome->driver_pid(), 0);
        std::thread t1([&] { b->quit(); });
        std::thread t2([&] { b->quit(); });
        t1.join();
        t2.join();
        EXPECT_THROW(b->navigate("about:blank"), BrowserError);
    }
    {
        // A handle dropped without quit ends its browser all the same.
        auto b = Browser::start(testkit::headless_options(profile));
        b->navigate("about:blank");
    }
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
    std::filesystem::remove_all(profile);
}

TEST(BrowserTimeouts, ALoadPastThePageLoadLimitIsATimeout) {
    Pages pages;
    testkit::HeadlessBrowser b;
    b->set_page_load_timeout(1s);
    EXPECT_THROW(b->navigate(pages.server.url("/slow")), TimeoutError);
    // The browser stays usable.
    b->set_page_load_timeout(30s);
    EXPECT_NO_THROW(b->current_url());
    EXPECT_EQ(b->execute("return 1 + 1;"), 2);
}

TEST(BrowserStart, TwoBrowsersStartingAtOnceShareTheDriverFolder) {
    // A batch run and a regeneration may start together on a fresh folder:
    // both make the private driver copy at the same moment.
    const auto dir = testkit::make_temp_dir("clipmill-driver");
    std::vector<std::filesystem::path> profiles = {testkit::make_temp_dir("clipmill-profile"),
                                                   testkit::make_temp_dir("clipmill-profile")};
    std::vector<std::string> results(2);
    std::vector<std::thread> starts;
    for (std::size_t i = 0; i < 2; ++i) {
        starts.emplace_back([&, i] {
            try {
                auto o = testkit::headless_options(profiles[i]);
                o.driver_dir = dir;
                auto b = Browser::start(o);
                results[i] = b->execute("return 'chạy ' + arguments[0];", {static_cast<int>(i)}).get<std::string>();
                b->quit();
            } catch (const std::exception& e) {
                results[i] = e.what();
            }
        });
    }
    for (auto& t : starts) t.join();
    EXPECT_EQ(results[0], "chạy 0");
    EXPECT_EQ(results[1], "chạy 1");
    for (const auto& p : profiles) std::filesystem::remove_all(p);
    std::filesystem::remove_all(dir);
}

TEST(BrowserStart, MissingDriverIsABrowserError) {
    auto o = testkit::headless_options(testkit::make_temp_dir("clipmill-profile"));
    o.chromedriver = "/nonexistent/chromedriver";
    try {
        Browser::start(o);
        FAIL() << "started without a driver";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.code(), "session not created");
    }
}

TEST(BrowserStart, ChromeThatCannotStartIsABrowserErrorAndLeavesNothing) {
    auto o = testkit::headless_options(testkit::make_temp_dir("clipmill-profile"));
    o.chrome_binary = "/nonexistent/chrome";
    EXPECT_THROW(Browser::start(o), BrowserError);
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// Another program's server on the port given to our driver: its ready
// answer must never be taken for our driver's (our session would then drive
// that program's browser). Another driver on the port makes ours exit; a
// server on 127.0.0.1 alone leaves ours running on IPv6 only.
TEST(BrowserStart, OnlyOurOwnDriversReadyAnswerCounts) {
    const std::filesystem::path driver = find_chromedriver();
    const int taken = free_loopback_port();
    auto other = DriverService::start(driver, {}, 30s, taken);  // another program's driver
    ASSERT_TRUE(other->running());

    testkit::PageServer fake;
    fake.http().Get("/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value":{"ready":true,"message":"ChromeDriver ready for new sessions."}})",
                        "application/json");
    });
    fake.start();

    for (const int port : {taken, fake.port()}) {
        SCOPED_TRACE("port " + std::to_string(port) + (port == taken ? " (another driver)" : " (a plain server)"));
        try {
            auto ours = DriverService::start(driver, {}, 20s, port);
            ADD_FAILURE() << "another program's answer was taken for our driver's (ours running: " << ours->running()
                          << ")";
        } catch (const BrowserError& e) {
            EXPECT_NE(std::string(e.what()).find("another program answers on port " + std::to_string(port)),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(other->running()) << "the other program's driver was disturbed";
    other->stop();
}

// A start that cannot replace the shared driver copy (on Windows a running
// driver's file; here a folder in its way) runs a fresh copy of its own,
// which goes when its browser quits instead of piling up one per start.
TEST(BrowserStart, ADriverCopyOfAStartsOwnGoesWhenItsBrowserQuits) {
    testkit::TempWorkDir work("clipmill-own-copy");
    const auto dir = work.path() / "uc_driver";
    std::filesystem::create_directories(dir / "chromedriver" / "in the way");
    auto copies = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            n += e.path().filename().string().rfind("chromedriver.", 0) == 0 && e.path().extension() == ".tmp";
        }
        return n;
    };
    auto o = testkit::headless_options(work.path() / "profile");
    o.driver_dir = dir;
    auto b = Browser::start(o);
    EXPECT_EQ(b->execute("return 6 * 7;"), 42);
    EXPECT_EQ(copies(), 1) << "the start did not run a copy of its own";
    b->quit();
    EXPECT_EQ(copies(), 0) << "the start's own driver copy was left behind";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "chromedriver" / "in the way"));
}

}  // namespace
}  // namespace clipmill::webdriver
