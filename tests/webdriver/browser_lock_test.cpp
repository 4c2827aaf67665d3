// One profile, one browser of the program: the profile's lock against a
// second start in this process or another, and what a killed program leaves
// behind (its driver ends with it; its Chrome is ended by the next start).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "browser_kit.hpp"
#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "driver_kit.hpp"
#include "flow/browser_start.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/chrome_browser.hpp"
#include "webdriver/profile_owner.hpp"

namespace clipmill::flow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using webdriver::BrowserError;
using webdriver::ProfileLockedError;

constexpr const char* LOCKED_TEXT = "Profile Varrow đang được một phiên Clipmill khác dùng.";
constexpr const char* IN_USE_TEXT =
    "Profile đang được một cửa sổ Chrome khác dùng (ví dụ trình duyệt đăng nhập). Hãy đóng nó rồi thử lại.";

bool alive(long pid) { return proc::process_info(pid).has_value(); }

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The pid that Chrome's own lock in the profile names.
long chrome_pid_of(const fs::path& profile) {
    std::error_code ec;
    const std::string target = fs::read_symlink(profile / "SingletonLock", ec).string();
    const auto dash = target.rfind('-');
    return ec || dash == std::string::npos ? 0 : std::stol(target.substr(dash + 1));
}

void expect_locked(const fs::path& profile) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        make_uc_driver(profile, std::nullopt, true, false);
        ADD_FAILURE() << "a second browser started on a locked profile";
    } catch (const ProfileLockedError& e) {
        EXPECT_STREQ(e.what(), LOCKED_TEXT);
    }
    // Refused at once, without starting anything.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(FileLock, OneHolderAtATimeAndFreedWithItsHolder) {
    const fs::path dir = testkit::make_temp_dir("clipmill-lock");
    const fs::path file = dir / "sub" / "p.lock";
    auto first = FileLock::try_acquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::try_acquire(file));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto l = FileLock::acquire(file);
        got = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(got.load());
    first.reset();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_TRUE(FileLock::try_acquire(file));
    fs::remove_all(dir);
}

TEST(ProfileLock, ASecondStartOnTheProfileIsRefusedUntilTheFirstQuits) {
    testkit::TempWorkDir work("clipmill-lock");
    const fs::path profile = work.path() / "uc_profiles" / "Varrow";
    auto first = make_uc_driver(profile, std::nullopt, true, false);
    expect_locked(profile);
    // The first browser was not touched by the refused start.
    first->navigate("data:text/html,<p>still here</p>");
    EXPECT_NE(first->page_source().find("still here"), std::string::npos);
    EXPECT_TRUE(fs::exists(profile_lock_path(profile)));
    EXPECT_EQ(profile_lock_path(profile), work.path() / "uc_profiles" / "Varrow.lock");

    first->quit();
    auto second = make_uc_driver(profile, std::nullopt, true, false);
    second->navigate("data:text/html,<p>second</p>");
    second->quit();
}

TEST(ProfileLock, ChromesLockCountsOnlyWithALiveChromeOnTheProfile) {
    testkit::TempWorkDir work("clipmill-lock");
    const fs::path profile = work.path() / "profile";
    fs::create_directories(profile);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const auto lock_naming = [&](long pid) {
        std::error_code ec;
        fs::remove(profile / "SingletonLock", ec);
        fs::create_symlink(std::string(host) + "-" + std::to_string(pid), profile / "SingletonLock");
    };
    EXPECT_FALSE(webdriver::profile_held_by_live_chrome(profile)) << "no lock";
    // A process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    lock_naming(gone);
    EXPECT_FALSE(webdriver::profile_held_by_live_chrome(profile)) << "dead owner";
    // A live process that is no Chrome on this profile (this test program).
    lock_naming(::getpid());
    EXPECT_FALSE(webdriver::profile_held_by_live_chrome(profile)) << "live stranger";
    EXPECT_FALSE(webdriver::end_orphaned_chrome(profile, nullptr, "Varrow"));
    EXPECT_TRUE(alive(::getpid()));
    fs::remove(profile / "SingletonLock");

    // A live Chrome on the profile, driven by its own driver (not through the
    // program's start, so it holds no lock of ours).
    auto outside = webdriver::Browser::start(testkit::headless_options(profile));
    EXPECT_TRUE(webdriver::profile_held_by_live_chrome(profile));
    // Its driver lives, so it is no leftover: it must survive the next start,
    // which Chrome refuses, and whose error is one line.
    testkit::RecordingLog log;
    try {
        make_uc_driver(profile, std::nullopt, true, false, &log);
        ADD_FAILURE() << "a second Chrome started on a held profile";
    } catch (const ProfileLockedError& e) {
        ADD_FAILURE() << e.what();
    } catch (const BrowserError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind(std::string(IN_USE_TEXT) + " — ", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_GT(text.size(), std::string(IN_USE_TEXT).size() + 6) << "the driver's own words are kept";
    }
    EXPECT_FALSE(log.any_contains("Đã đóng Chrome")) << log.all();
    outside->navigate("data:text/html,<p>untouched</p>");
    EXPECT_NE(outside->page_source().find("untouched"), std::string::npos);
    outside->quit();
}

class HeldByAnotherProgram : public ::testing::Test {
protected:
    // Starts the other program and waits for its browser; returns its driver's pid.
    long start_holder() {
        holder = proc::Child::spawn(CLIPMILL_HOLD_BROWSER, {u8string(profile)}, out_file);
        long driver = 0;
        const bool up = wait_for(
            [&] {
                std::ifstream in(out_file);
                std::string line;
                while (std::getline(in, line)) {
                    if (line.rfind("driver ", 0) == 0) driver = std::stol(line.substr(7));
                    if (line.rfind("error ", 0) == 0) return true;
                }
                return driver > 0 || !holder->running();
            },
            120s);
        EXPECT_TRUE(up && driver > 0) << testkit::read_bytes(out_file);
        return driver;
    }

    testkit::TempWorkDir work{"clipmill-held"};
    fs::path profile = work.path() / "uc_profiles" / "Varrow";
    fs::path out_file = work.path() / "holder.out";
    std::unique_ptr<proc::Child> holder;
};

TEST_F(HeldByAnotherProgram, AKilledProgramsDriverEndsWithItAndTheNextStartEndsItsChrome) {
    const long driver = start_holder();
    ASSERT_GT(driver, 0);
    // The browser outlived the thread that started it.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(alive(driver));
    const long chrome = chrome_pid_of(profile);
    ASSERT_GT(chrome, 0);
    ASSERT_TRUE(alive(chrome));

    // While the other program runs, its profile is refused here.
    expect_locked(profile);

    ::kill(static_cast<pid_t>(holder->pid()), SIGKILL);
    ASSERT_TRUE(wait_for([&] { return !holder->running(); }, 10s));
    // Its driver follows it at once...
    EXPECT_TRUE(wait_for([&] { return !alive(driver); }, 10s)) << "chromedriver " << driver << " outlived its program";
    // ...but its Chrome, which no driver will ever quit, is left.
    ASSERT_TRUE(alive(chrome)) << "nothing left to clean up";

    testkit::RecordingLog log;
    auto b = make_uc_driver(profile, std::nullopt, true, false, &log, "Varrow");
    EXPECT_FALSE(alive(chrome)) << "the leftover Chrome still runs";
    EXPECT_TRUE(log.any_contains("[Varrow] Đã đóng Chrome còn sót lại trên profile (pid " + std::to_string(chrome)))
        << log.all();
    b->navigate("data:text/html,<p>after the crash</p>");
    EXPECT_NE(b->page_source().find("after the crash"), std::string::npos);
    b->quit();
}

}  // namespace
}  // namespace clipmill::flow
