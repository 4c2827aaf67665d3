// The "Đăng nhập" action with real Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <QPushButton>

#include <csignal>

#include "app/account_list.hpp"
#include "app_test_support.hpp"
#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "flow/browser_start.hpp"
#include "flow_sim/flow_sim.hpp"
#include "page_server.hpp"
#include "webdriver/browser.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

const std::string OPENING = "[Varrow] Mở trình duyệt để đăng nhập…";
const std::string DONE = "[Varrow] Hoàn tất đăng nhập. Bấm 'Bắt đầu tạo'.";

// A window on the simulator whose browsers are real Chromium; the sign-in
// browser is asked for visible, and started headless here, where no display exists.
struct SignInFixture {
    // `flow_url`: Flow's address when it is not the simulator's.
    explicit SignInFixture(sim::SimConfig cfg = {}, const std::optional<std::string>& flow_url = std::nullopt)
        : sim(cfg) {
        set_resource_dir(work.path());
        app::AppOptions options;
        options.dialogs = dialogs;
        options.site = flow::FlowSite{flow_url.value_or(sim.base_url()), "accounts.example.invalid"};
        options.start_browser = [this](const fs::path& profile, const std::optional<std::string>& proxy, bool headless,
                                       bool use_gpu) {
            {
                std::lock_guard lock(mutex);
                asked_headless.push_back(headless);
                asked_gpu.push_back(use_gpu);
                asked_profiles.push_back(profile);
            }
            return flow::make_uc_driver(profile, proxy, true, false);
        };
        app = std::make_unique<app::UCLoginApp>(options);
    }
    ~SignInFixture() {
        app->on_close();
        app.reset();
        flush_deferred_deletes();
        set_resource_dir(executable_dir());
    }
    bool logged(const std::string& line) { return log_text(*app).find(line + "\n") != std::string::npos; }

    testkit::TempWorkDir work{"clipmill-signin"};
    sim::FlowSim sim;
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::mutex mutex;
    std::vector<bool> asked_headless;
    std::vector<bool> asked_gpu;
    std::vector<fs::path> asked_profiles;
    std::unique_ptr<app::UCLoginApp> app;
};

// Held by the test, so that it outlives what the window and its runs keep.
std::shared_ptr<webdriver::Browser> browser_of(app::UCLoginApp& a, std::size_t i = 0) {
    return std::dynamic_pointer_cast<webdriver::Browser>(a.drivers_copy().at(i));
}

// Free for any run, the command line's too: nobody in the window holds the
// profile and no browser of ours keeps its lock.
bool profile_free(app::UCLoginApp& a, const std::string& name) {
    return !a.holdings().profile_use(name) && FileLock::try_acquire(flow::profile_lock_path(profile_dir_for(name)));
}

// Ends the Chrome that runs on the profile as a user closing its window does:
// its own process is told to end; its driver stays.
void close_chrome_by_hand(const std::string& name) {
    const std::string lock = fs::read_symlink(profile_dir_for(name) / "SingletonLock").string();
    const long pid = std::stol(lock.substr(lock.rfind('-') + 1));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
}

}  // namespace

// The about page opens without a detour to sign-in, so the wait ends at its
// first look and the completion line follows at once. The browser has then
// done its part: it is quit and the profile is free.
TEST(SignInBrowser, OpensFlowAndReportsTheSignIn) {
    SignInFixture f;
    auto& a = *f.app;
    a.btn_login->click();
    // Busy at once, before the starter has run.
    EXPECT_FALSE(a.btn_login->isEnabled());
    EXPECT_FALSE(a.btn_start->isEnabled());
    ASSERT_TRUE(wait_until([&] { return f.logged(DONE); }, 60000)) << log_text(a);
    const std::string log = log_text(a);
    EXPECT_LT(log.find(OPENING), log.find(DONE));
    ASSERT_TRUE(wait_until([&] { return a.btn_login->isEnabled(); }));
    EXPECT_EQ(a.root->windowTitle().toStdString(), APP_TITLE);
    EXPECT_EQ(f.asked_headless, std::vector<bool>{false});
    EXPECT_EQ(f.asked_gpu, std::vector<bool>{true});
    EXPECT_EQ(f.sim.state().about_loads, 1);
    EXPECT_TRUE(fs::is_directory(profile_dir()));
    EXPECT_TRUE(f.dialogs->boxes.empty());
    ASSERT_TRUE(wait_until([&] { return profile_free(a, PROFILE_NAME); }, 30000));
    // Nothing of it is kept by the window (its connection neither).
    EXPECT_TRUE(wait_until([&] { return a.drivers_copy().empty(); }, 10000));
}

// A profile folder that exists already is signed in again once the user says so.
TEST(SignInBrowser, ExistingProfileIsSignedInAgainWhenAsked) {
    SignInFixture f;
    auto& a = *f.app;
    fs::create_directories(profile_dir());
    f.dialogs->answers = {true};
    a.btn_login->click();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].text, "Profile Varrow đã có. Mở trình duyệt để đăng nhập lại?");
    ASSERT_TRUE(wait_until([&] { return f.logged(DONE); }, 60000)) << log_text(a);
    std::lock_guard lock(f.mutex);
    EXPECT_EQ(f.asked_profiles, std::vector<fs::path>{profile_dir()});
}

// A browser that the user closes while the sign-in page is shown ends the
// wait with an error line, and no longer keeps its profile from other runs.
TEST(SignInBrowser, ClosedBrowserEndsTheWait) {
    sim::SimConfig cfg;
    cfg.require_login = true;
    SignInFixture f(cfg);
    auto& a = *f.app;
    a.use_gpu_var = false;
    a.btn_login->click();
    ASSERT_TRUE(wait_until([&] { return f.logged(OPENING) && a.btn_login->isEnabled(); }, 60000)) << log_text(a);
    EXPECT_EQ(f.asked_gpu, std::vector<bool>{false});
    // Sent to the sign-in page: the about page itself was never served. (The
    // watcher owns the browser now, so the test does not ask it for its address.)
    EXPECT_EQ(f.sim.state().about_loads, 0);
    EXPECT_FALSE(f.logged(DONE));
    EXPECT_FALSE(profile_free(a, PROFILE_NAME)) << "held while the sign-in goes on";
    close_chrome_by_hand(PROFILE_NAME);
    ASSERT_TRUE(wait_until([&] { return log_text(a).find("[Varrow] Lỗi chờ đăng nhập: ") != std::string::npos; },
                           30000))
        << log_text(a);
    EXPECT_FALSE(f.logged(DONE));
    EXPECT_TRUE(wait_until([&] { return profile_free(a, PROFILE_NAME); }, 30000));
}

// A Flow address nobody answers is no sign-in to wait for: the browser's
// error is logged and shown in a box, the sign-in is never called done, and
// the profile is free at once rather than after the sign-in's time limit.
TEST(SignInBrowser, AnUnreachableFlowIsAnErrorNotASignIn) {
    testkit::PageServer gone;
    gone.start();
    const std::string flow_url = gone.url("");
    gone.stop();
    SignInFixture f({}, flow_url);
    auto& a = *f.app;
    a.btn_login->click();
    ASSERT_TRUE(wait_until([&] { return !f.dialogs->boxes.empty() && a.btn_login->isEnabled(); }, 60000))
        << log_text(a);
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Lỗi");
    const std::string text = f.dialogs->boxes[0].text;
    EXPECT_TRUE(text.starts_with("Không mở được Flow: ")) << text;
    EXPECT_NE(text.find("ERR_CONNECTION_REFUSED"), std::string::npos) << text;
    // The driver's note of its Chrome version says nothing about the address.
    EXPECT_EQ(text.find("Session info"), std::string::npos) << text;
    EXPECT_TRUE(wait_until([&] { return f.logged("[Varrow] " + text); })) << log_text(a);
    EXPECT_FALSE(f.logged(DONE)) << log_text(a);
    EXPECT_EQ(log_text(a).find("Lỗi chờ đăng nhập"), std::string::npos) << log_text(a);
    EXPECT_TRUE(wait_until([&] { return profile_free(a, PROFILE_NAME); }, 30000));
    EXPECT_TRUE(wait_until([&] { return a.drivers_copy().empty(); }, 10000));
}

// No WebDriver server to be found: the start error is logged and shown, and the busy state ends.
TEST(SignInBrowser, BrowserThatCannotStart) {
    testkit::TempWorkDir work("clipmill-signin");
    set_resource_dir(work.path());
    auto dialogs = std::make_shared<RecordingDialogs>();
    app::AppOptions options;
    options.dialogs = dialogs;
    auto a = std::make_unique<app::UCLoginApp>(options);
    {
        ScopedPath path(u8string(work.path() / "empty-bin"));
        a->manual_login();
        ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty() && a->btn_login->isEnabled(); }, 30000));
    }
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "error");
    EXPECT_EQ(dialogs->boxes[0].title, "Lỗi");
    EXPECT_TRUE(dialogs->boxes[0].text.starts_with("Không thể mở trình duyệt đăng nhập:\n")) << dialogs->boxes[0].text;
    EXPECT_TRUE(a->drivers_copy().empty());
    ASSERT_TRUE(wait_until([&] { return log_text(*a).find("[Varrow] Lỗi khởi tạo Login: ") != std::string::npos; }));
    EXPECT_EQ(a->root->windowTitle().toStdString(), APP_TITLE);
    a.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

// While the user has not signed in yet, the sign-in browser holds the
// profile; a run, or a row's regeneration, on that profile closes it first
// and then makes its video. A sign-in on another account's profile is left
// open: the user may be typing a password there.
TEST(SignInBrowser, ARunClosesOnlyItsOwnProfilesSignInFirst) {
    const std::string CLOSING = "[Varrow] Đóng trình duyệt đăng nhập để bắt đầu.";
    for (const bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "batch" : "regeneration");
        sim::SimConfig cfg;
        cfg.require_login = true;
        SignInFixture f(cfg);
        auto& a = *f.app;
        a.btn_login->click();
        ASSERT_TRUE(wait_until([&] { return f.logged(OPENING) && a.btn_start->isEnabled(); }, 60000)) << log_text(a);
        f.dialogs->next_text = "Second";
        a.btn_add_account->click();
        ASSERT_TRUE(wait_until([&] { return f.logged("[Second] Mở trình duyệt để đăng nhập…") &&
                                            a.btn_start->isEnabled(); },
                               60000))
            << log_text(a);
        const auto sign_in_browser = browser_of(a, 0);
        ASSERT_NE(sign_in_browser, nullptr);
        // Both were sent to the sign-in page (each profile is an account of the simulator's).
        ASSERT_TRUE(wait_until([&] { return f.sim.state().accounts.size() == 2; }, 30000));
        // Signed in meanwhile (the cookie is kept by the profile), as far as the runs' browsers go.
        cfg.require_login = false;
        f.sim.set_config(cfg);
        a.accounts->set_checked("Second", false);
        a.prompts.replace_all({{1, "Một con thuyền trên sông", target_path_for_index(1)}});
        a.render_page(true);
        ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
        if (batch) {
            a.btn_start->click();
        } else {
            QPushButton* again = button_with_text(row_of(a, 1), "Tạo lại prompt này");
            ASSERT_NE(again, nullptr);
            again->click();
        }
        ASSERT_TRUE(wait_until([&] { return fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"); }, 120000)) << log_text(a);
        EXPECT_TRUE(f.logged(CLOSING)) << log_text(a);
        EXPECT_THROW(sign_in_browser->current_url(), webdriver::BrowserError);
        const std::string log = log_text(a);
        EXPECT_EQ(log.find(CLOSING), log.rfind(CLOSING));
        ASSERT_TRUE(wait_until([&] { return a.root->windowTitle().toStdString() == APP_TITLE; }, 30000));
        // The other account's sign-in is still open and still holds its profile.
        EXPECT_FALSE(f.logged("[Second] Đóng trình duyệt đăng nhập để bắt đầu."));
        EXPECT_EQ(a.holdings().profile_use("Second"), runs::Use::SignIn);
        EXPECT_FALSE(FileLock::try_acquire(flow::profile_lock_path(profile_dir_for("Second"))));
        EXPECT_TRUE(profile_free(a, PROFILE_NAME));
    }
}

// "+ Thêm tài khoản" signs in a second account on a profile of its own; a
// batch over both checked accounts starts one browser on each profile (the
// sign-in browsers closed themselves once signed in).
TEST(SignInBrowser, SecondAccountSignsInAndSharesTheBatch) {
    const std::string WORK = "Work-2";
    SignInFixture f;
    auto& a = *f.app;
    a.btn_login->click();
    ASSERT_TRUE(wait_until([&] { return f.logged(DONE) && a.btn_login->isEnabled(); }, 60000)) << log_text(a);

    f.dialogs->next_text = WORK;
    a.btn_add_account->click();
    ASSERT_TRUE(wait_until([&] { return f.logged("[" + WORK + "] Hoàn tất đăng nhập. Bấm 'Bắt đầu tạo'.") &&
                                        a.btn_login->isEnabled(); },
                           60000))
        << log_text(a);
    const fs::path work_dir = f.work.path() / "uc_profiles" / WORK;
    EXPECT_TRUE(fs::is_directory(work_dir));
    EXPECT_EQ(a.accounts->names(), (std::vector<std::string>{PROFILE_NAME, WORK}));
    EXPECT_EQ(a.accounts->checked(), (std::vector<std::string>{PROFILE_NAME, WORK}));
    EXPECT_EQ(a.accounts->selected(), WORK);
    ASSERT_EQ(f.asked_profiles.size(), 2u);
    EXPECT_EQ(f.asked_profiles[1], fs::absolute(work_dir));

    // "Đăng nhập" now means the current row, which has its profile: the
    // window asks before signing it in again (here: no).
    f.dialogs->boxes.clear();
    a.btn_login->click();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].text, "Profile " + WORK + " đã có. Mở trình duyệt để đăng nhập lại?");

    // Signed in, both sign-in browsers close themselves and free their profiles.
    for (const std::string name : {std::string(PROFILE_NAME), WORK})
        ASSERT_TRUE(wait_until([&] { return profile_free(a, name); }, 30000)) << name;

    a.prompts.replace_all(make_items(6, "Đèn lồng số "));
    a.render_page(true);
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    a.btn_start->click();
    ASSERT_TRUE(wait_until([&] { return !a.is_running; }, 240000)) << log_text(a);
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4"))) << i;
    for (const std::string name : {std::string(PROFILE_NAME), WORK}) {
        EXPECT_FALSE(f.logged("[" + name + "] Đóng trình duyệt đăng nhập để bắt đầu.")) << name;
        EXPECT_TRUE(f.logged("[" + name + "] Điều hướng tới Flow…")) << name << "\n" << log_text(a);
    }
    std::vector<fs::path> batch_profiles(f.asked_profiles.begin() + 2, f.asked_profiles.end());
    std::sort(batch_profiles.begin(), batch_profiles.end());
    EXPECT_EQ(batch_profiles, (std::vector<fs::path>{profile_dir(), fs::absolute(work_dir)}));
}
