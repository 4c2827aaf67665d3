// The browser start of the program and the sign-in wait, on a loopback site
// whose about page sends a browser without its cookie to a "ServiceLogin"
// page; that page sets a persistent cookie and sends the browser back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "flow/browser_start.hpp"
#include "page_server.hpp"
#include "process_watch.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/chrome_browser.hpp"
#include "webdriver/wire.hpp"

namespace clipmill::flow {
namespace {

using namespace std::chrono_literals;
using webdriver::BrowserError;
using webdriver::TimeoutError;

class SignInSite {
public:
    SignInSite() {
        server.http().Get("/flow/about", [this](const httplib::Request& req, httplib::Response& res) {
            const bool has_cookie = req.get_header_value("Cookie").find("signed=yes") != std::string::npos;
            if (has_cookie) {
                ++signed_visits;
                res.set_content("<!doctype html><title>Flow</title><p id='flow'>Flow</p>", "text/html");
            } else {
                res.set_redirect("/ServiceLogin?continue=%2Fflow%2Fabout");
            }
        });
        server.http().Get("/ServiceLogin", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "signed=yes; Max-Age=31536000; Path=/");
            // The user takes a moment to sign in; then the site sends them back.
            res.set_content("<!doctype html><title>Sign in</title><script>"
                            "setTimeout(() => { location.href = '/flow/about'; }, 1200);</script>",
                            "text/html");
        });
        // Sign-in pages that keep the browser: for the time limit and the tests of the address.
        server.http().Get(R"(/stay/.*)",
                          [](const httplib::Request&, httplib::Response& res) {
                              res.set_content("<!doctype html><title>Stay</title>", "text/html");
                          });
        server.start();
        site.base_url = "http://127.0.0.1:" + std::to_string(server.port());
        site.account_host = "accounts.example.test";
    }
    testkit::PageServer server;
    FlowSite site;
    std::atomic<int> signed_visits{0};
};

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(SignIn, WaitReturnsOnceTheBrowserLeavesSignInAndTheProfileKeepsIt) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    const auto profile = work.path() / "uc_profiles" / "Varrow";
    {
        auto b = make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false);
        b->navigate(s.site.about_url());
        ASSERT_NE(b->current_url().find("/ServiceLogin"), std::string::npos) << b->current_url();
        wait_until_signed_in(*b, s.site, 30s, 100ms);
        EXPECT_NE(b->current_url().find("/flow/about"), std::string::npos) << b->current_url();
        EXPECT_EQ(s.signed_visits.load(), 1);
        b->quit();
    }
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    {
        // A second browser on the same profile is signed in at once.
        auto b = make_uc_driver(profile, std::nullopt, true, false);
        b->navigate(s.site.about_url());
        EXPECT_EQ(b->current_url(), s.site.about_url());
        EXPECT_EQ(s.signed_visits.load(), 2);
        const auto t0 = std::chrono::steady_clock::now();
        wait_until_signed_in(*b, s.site, 30s, 5s);
        // It returned at its first look, long before its first pause ended.
        EXPECT_LT(since(t0), 5s);
        b->quit();
    }
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

TEST(SignIn, SignInAddressesAndTheTimeLimit) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    const std::string base = s.site.base_url;
    const std::string port = std::to_string(s.server.port());
    struct Case {
        std::string url;
        std::string account_host;
        bool sign_in_page;
    };
    const std::vector<Case> cases = {
        {base + "/stay/ServiceLogin", "accounts.example.test", true},
        {base + "/stay/SERVICELOGIN", "accounts.example.test", true},
        {base + "/stay/other", "accounts.example.test", false},
        // The account host counts whatever its case, in the address or the setting.
        {"http://localhost:" + port + "/stay/other", "LocalHost", true},
        {"http://LOCALHOST:" + port + "/stay/other", "localhost", true},
        {base + "/stay/other", "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.account_host);
        b->navigate(c.url);
        FlowSite site = s.site;
        site.account_host = c.account_host;
        const auto t0 = std::chrono::steady_clock::now();
        if (c.sign_in_page) {
            try {
                wait_until_signed_in(*b, site, 1s, 100ms);
                ADD_FAILURE() << "the wait returned on a sign-in page";
            } catch (const TimeoutError& e) {
                EXPECT_STREQ(e.what(), "Hết thời gian chờ đăng nhập.");
                EXPECT_GE(since(t0), 1s);
            }
        } else {
            EXPECT_NO_THROW(wait_until_signed_in(*b, site, 1s, 100ms));
        }
    }
    b->quit();
}

TEST(SignIn, NoTimeLeftRaisesBeforeLookingAtTheBrowser) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    // A quit browser fails every look; the timeout must come first.
    b->quit();
    for (const auto limit : {0s, -5s}) {
        try {
            wait_until_signed_in(*b, s.site, limit, 100ms);
            ADD_FAILURE() << "no error";
        } catch (const TimeoutError& e) {
            EXPECT_STREQ(e.what(), "Hết thời gian chờ đăng nhập.");
        } catch (const BrowserError& e) {
            ADD_FAILURE() << "looked at the browser: " << e.what();
        }
    }
    // With time left, the quit browser's error comes through as it is.
    try {
        wait_until_signed_in(*b, s.site, 5s, 100ms);
        ADD_FAILURE() << "no error";
    } catch (const TimeoutError&) {
        ADD_FAILURE() << "a lost browser is not a timeout";
    } catch (const BrowserError& e) {
        EXPECT_TRUE(e.session_lost()) << e.code();
    }
}

TEST(SignIn, QuitDuringTheWaitEndsItWithABrowserError) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    b->navigate(s.site.base_url + "/stay/ServiceLogin");
    std::string code;
    std::thread watcher([&] {
        try {
            wait_until_signed_in(*b, s.site, 60s, 100ms);
            code = "returned";
        } catch (const BrowserError& e) {
            code = e.code();
        }
    });
    std::this_thread::sleep_for(500ms);
    b->quit();
    watcher.join();
    EXPECT_EQ(code, webdriver::SESSION_LOST);
}

TEST(SignIn, MakeUcDriverAppliesTheSwitchesAndThePageLoadLimit) {
    testkit::TempWorkDir work("clipmill-signin");
    const auto profile = work.path() / "uc_profiles" / "Varrow";
    auto b = make_uc_driver(profile, "  127.0.0.1:9  ", true, false);
    auto* chrome = dynamic_cast<webdriver::ChromeBrowser*>(b.get());
    ASSERT_NE(chrome, nullptr);
    webdriver::Wire wire(chrome->driver_url());
    const auto timeouts = wire.get("/session/" + chrome->session_id() + "/timeouts");
    EXPECT_EQ(timeouts.at("pageLoad"), 120000);

    b->navigate("chrome://version");
    const std::string cmd = b->text(b->find(webdriver::By::xpath("//*[@id='command_line']")));
    for (const auto& sw : uc_switches(profile, "  127.0.0.1:9  ", true, false, this_platform(), running_as_root())) {
        EXPECT_NE(cmd.find(sw), std::string::npos) << sw;
    }
    EXPECT_NE(cmd.find("--proxy-server=http://127.0.0.1:9"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    b->quit();
}

// Headless Chromium shows pages an 800x600 screen unless told otherwise, a
// size no person's browser has: a headless start shows a common desktop
// screen, with a window that fills it.
TEST(SignIn, AHeadlessStartShowsPagesACommonScreen) {
    testkit::TempWorkDir work("clipmill-screen");
    auto b = make_uc_driver(work.path() / "uc_profiles" / "Varrow", std::nullopt, true, false);
    b->navigate("data:text/html,<title>screen</title>");
    const auto seen = b->execute(
        "return [screen.width, screen.height, screen.availWidth, screen.availHeight, window.outerWidth,"
        " window.outerHeight];");
    EXPECT_EQ(seen, nlohmann::json::parse("[1920, 1080, 1920, 1080, 1920, 1080]")) << seen.dump();
    b->quit();
}

}  // namespace
}  // namespace clipmill::flow
