// The browser start of the program and the sign-in wait, on a loopback Flow:
// an about page whose entry link opens Flow's page ("/fx/flow") in a second
// tab, Flow's page for a browser with the cookie, and a "ServiceLogin" page
// that sets a persistent cookie and, a moment later, sends the browser on
// where it was going, as a user signing in does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver_kit.hpp"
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

// The built-in description knows Flow's page by its prompt box.
constexpr const char* FLOW_PAGE = "<!doctype html><title>Flow</title><textarea></textarea>";

class SignInSite {
public:
    // `about_needs_sign_in`: the about page itself sends a browser without
    // the cookie to sign in. Otherwise it is public and only Flow's page does,
    // so the sign-in comes after the entry link, as on Flow itself.
    explicit SignInSite(bool about_needs_sign_in = true, bool entry_same_tab = false) {
        server.http().Get("/flow/about", [this, about_needs_sign_in, entry_same_tab](const httplib::Request& req,
                                                                                     httplib::Response& res) {
            if (about_needs_sign_in && !signed_in(req)) {
                res.set_redirect("/ServiceLogin?continue=%2Fflow%2Fabout");
                return;
            }
            ++about_visits;
            res.set_content(std::string("<!doctype html><title>About Flow</title><a href='/fx/flow'") +
                                (entry_same_tab ? "" : " target='_blank'") + "><span>Create with Flow</span></a>",
                            "text/html");
        });
        server.http().Get("/fx/flow", [this](const httplib::Request& req, httplib::Response& res) {
            if (!signed_in(req)) {
                res.set_redirect("/ServiceLogin?continue=%2Ffx%2Fflow");
                return;
            }
            ++flow_visits;
            res.set_content(FLOW_PAGE, "text/html");
        });
        server.http().Get("/ServiceLogin", [this](const httplib::Request& req, httplib::Response& res) {
            ++sign_in_visits;
            res.set_header("Set-Cookie", "signed=yes; Max-Age=31536000; Path=/");
            // The user takes a moment to sign in; then the site sends them on.
            res.set_content("<!doctype html><title>Sign in</title><script>setTimeout(() => { location.href = '" +
                                req.get_param_value("continue") + "'; }, 1200);</script>",
                            "text/html");
        });
        // Pages that keep the browser: Flow's page at addresses of every
        // kind, for the tests of the address, and a page that is not Flow's.
        server.http().Get(R"(/fx/flow/stay/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(FLOW_PAGE, "text/html");
        });
        server.http().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Elsewhere</title><p>Not Flow</p>", "text/html");
        });
        server.start();
        site.base_url = "http://127.0.0.1:" + std::to_string(server.port());
        site.account_host = "accounts.example.test";
    }
    static bool signed_in(const httplib::Request& req) {
        return req.get_header_value("Cookie").find("signed=yes") != std::string::npos;
    }
    testkit::PageServer server;
    FlowSite site;
    std::atomic<int> about_visits{0};
    std::atomic<int> flow_visits{0};
    std::atomic<int> sign_in_visits{0};
};

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(SignIn, WaitEndsOnFlowsPageAndTheProfileKeepsTheSignIn) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    testkit::RecordingLog log;
    const auto profile = work.path() / "uc_profiles" / "Varrow";
    {
        auto b = make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false);
        b->navigate(s.site.about_url());
        ASSERT_NE(b->current_url().find("/ServiceLogin"), std::string::npos) << b->current_url();
        wait_until_signed_in(*b, s.site, log, "Varrow", 30s, 100ms);
        // Back on the about page after the sign-in is not Flow yet: its entry
        // link was followed to Flow's page.
        EXPECT_EQ(b->current_url(), s.site.base_url + "/fx/flow");
        EXPECT_EQ(s.about_visits.load(), 1);
        EXPECT_EQ(s.flow_visits.load(), 1);
        EXPECT_TRUE(log.any_contains("[Varrow] Đã chuyển tab Flow.")) << log.all();
        b->quit();
    }
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    {
        // A second browser on the same profile is signed in at once.
        auto b = make_uc_driver(profile, std::nullopt, true, false);
        b->navigate(s.site.about_url());
        EXPECT_EQ(b->current_url(), s.site.about_url());
        EXPECT_EQ(s.about_visits.load(), 2);
        const auto t0 = std::chrono::steady_clock::now();
        wait_until_signed_in(*b, s.site, log, "Varrow", 30s, 5s);
        // In at its first look and the one right after the entry, long
        // before its first pause ended.
        EXPECT_LT(since(t0), 5s);
        EXPECT_EQ(s.flow_visits.load(), 2);
        EXPECT_EQ(s.sign_in_visits.load(), 1);
        b->quit();
    }
    const auto left = testkit::tagged_processes_after(10s);
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// Flow's about page is public; a signed-out profile is sent to sign in only
// by its entry link, in the tab it opens or in its own. The wait goes the
// whole way: the about page, then Google's sign-in, then Flow's page.
TEST(SignIn, TheEntryLinkIsFollowedThroughTheSignInToFlow) {
    for (const bool same_tab : {false, true}) {
        SCOPED_TRACE(same_tab ? "entry in the same tab" : "entry in a second tab");
        testkit::TempWorkDir work("clipmill-signin");
        SignInSite s(/*about_needs_sign_in=*/false, same_tab);
        testkit::RecordingLog log;
        auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
        open_flow_for_sign_in(*b, s.site, log, "Varrow");
        ASSERT_EQ(b->current_url(), s.site.about_url());
        EXPECT_EQ(s.sign_in_visits.load(), 0);
        wait_until_signed_in(*b, s.site, log, "Varrow", 30s, 100ms);
        EXPECT_EQ(b->current_url(), s.site.base_url + "/fx/flow");
        EXPECT_EQ(s.sign_in_visits.load(), 1);
        EXPECT_EQ(s.flow_visits.load(), 1);
        EXPECT_EQ(s.about_visits.load(), 1);
        EXPECT_TRUE(log.any_contains(same_tab ? "[Varrow] Mở trong tab hiện tại." : "[Varrow] Đã chuyển tab Flow."))
            << log.all();
        b->quit();
    }
}

// Only Flow's page ends the wait: a sign-in address does not, even one that
// shows Flow's marks, nor a page that is neither.
TEST(SignIn, SignInAddressesOtherPagesAndTheTimeLimit) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    testkit::RecordingLog log;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    const std::string base = s.site.base_url;
    const std::string port = std::to_string(s.server.port());
    struct Case {
        std::string url;
        std::string account_host;
        bool flow_reached;
    };
    const std::vector<Case> cases = {
        {base + "/fx/flow/stay/ServiceLogin", "accounts.example.test", false},
        {base + "/fx/flow/stay/SERVICELOGIN", "accounts.example.test", false},
        {base + "/fx/flow/stay/other", "accounts.example.test", true},
        // The account host counts whatever its case, in the address or the setting.
        {"http://localhost:" + port + "/fx/flow/stay/other", "LocalHost", false},
        {"http://LOCALHOST:" + port + "/fx/flow/stay/other", "localhost", false},
        {base + "/fx/flow/stay/other", "localhost", true},
        // Away from sign-in, and still no Flow.
        {base + "/plain", "accounts.example.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.account_host);
        b->navigate(c.url);
        FlowSite site = s.site;
        site.account_host = c.account_host;
        const auto t0 = std::chrono::steady_clock::now();
        if (!c.flow_reached) {
            try {
                wait_until_signed_in(*b, site, log, "Varrow", 1s, 100ms);
                ADD_FAILURE() << "the wait returned away from Flow's page";
            } catch (const TimeoutError& e) {
                EXPECT_STREQ(e.what(), "Hết thời gian chờ đăng nhập.");
                EXPECT_GE(since(t0), 1s);
            }
        } else {
            EXPECT_NO_THROW(wait_until_signed_in(*b, site, log, "Varrow", 1s, 100ms));
        }
    }
    // The look for a caller that enters Flow itself: away from sign-in is enough.
    b->navigate(base + "/plain");
    EXPECT_NO_THROW(wait_until_off_sign_in(*b, s.site, 1s, 100ms));
    b->navigate(base + "/fx/flow/stay/ServiceLogin");
    EXPECT_THROW(wait_until_off_sign_in(*b, s.site, 1s, 100ms), TimeoutError);
    b->quit();
}

// An address nobody answers is no sign-in to wait for: it fails at once
// with the browser's own error, and the error page left is not Flow.
TEST(SignIn, AFlowAddressThatCannotBeOpenedFailsTheSignIn) {
    testkit::TempWorkDir work("clipmill-signin");
    testkit::PageServer gone;
    gone.start();
    FlowSite site;
    site.base_url = "http://127.0.0.1:" + std::to_string(gone.port());
    site.account_host = "accounts.example.test";
    gone.stop();
    testkit::RecordingLog log;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    try {
        open_flow_for_sign_in(*b, site, log, "Varrow");
        ADD_FAILURE() << "opened " << b->current_url();
    } catch (const FlowUnreachable& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Không mở được Flow: ", 0), 0u) << text;
        EXPECT_NE(text.find("ERR_CONNECTION_REFUSED"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    EXPECT_THROW(wait_until_signed_in(*b, site, log, "Varrow", 1s, 100ms), TimeoutError);
    b->quit();
}

TEST(SignIn, NoTimeLeftRaisesBeforeLookingAtTheBrowser) {
    testkit::TempWorkDir work("clipmill-signin");
    SignInSite s;
    testkit::RecordingLog log;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    // A quit browser fails every look; the timeout must come first.
    b->quit();
    for (const auto limit : {0s, -5s}) {
        try {
            wait_until_signed_in(*b, s.site, log, "Varrow", limit, 100ms);
            ADD_FAILURE() << "no error";
        } catch (const TimeoutError& e) {
            EXPECT_STREQ(e.what(), "Hết thời gian chờ đăng nhập.");
        } catch (const BrowserError& e) {
            ADD_FAILURE() << "looked at the browser: " << e.what();
        }
    }
    // With time left, the quit browser's error comes through as it is.
    try {
        wait_until_signed_in(*b, s.site, log, "Varrow", 5s, 100ms);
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
    testkit::RecordingLog log;
    auto b = make_uc_driver(work.path() / "profile", std::nullopt, true, false);
    b->navigate(s.site.base_url + "/fx/flow/stay/ServiceLogin");
    std::string code;
    std::thread watcher([&] {
        try {
            wait_until_signed_in(*b, s.site, log, "Varrow", 60s, 100ms);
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
