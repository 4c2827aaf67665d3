// Runs the simulator's self-check page in headless Chromium: the page walks
// the Flow pages and evaluates the client's locators with Chromium's own XPath
// engine, then posts its PASS/FAIL lines back to the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/search_path.hpp"
#include "flow_sim/flow_sim.hpp"
#include "sim_test_util.hpp"
#include "support/temp_dir.hpp"

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program; posix_spawn below takes it so that the
// browser inherits the test's environment.
extern char** environ;
#endif

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;

#if !defined(_WIN32)

// The first name found on PATH wins. An empty result means none was found, which run_selfcheck
// turns into a failing report.
std::string chromium_path() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        if (auto p = clipmill::which(name)) return *p;
    }
    return {};
}

// One headless Chromium on one address, in a process group of its own, ended
// by its id when the test is done with it.
class HeadlessChromium {
public:
    HeadlessChromium(const std::string& exe, const std::string& url, const std::filesystem::path& profile) {
        std::vector<std::string> args = {exe, "--headless=new", "--disable-gpu", "--no-first-run",
                                         "--user-data-dir=" + profile.string(), "--window-size=1440,1600"};
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back(url);
        // These pointers lead into the strings of `args`, so `args` must not grow or change from
        // here until posix_spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid its group id, so kill(-pid_) reaches the browser and
        // its helpers but not the test.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave pid_ unspecified on failure; -1 keeps
        // the destructor from signalling some other process.
        if (posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    ~HeadlessChromium() {
        // Must come before any kill: pid 0 would signal the test's own group, and -1 every process
        // it may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // SIGTERM gets about 5 seconds to work (100 polls, 50 ms apart). With WNOHANG, waitpid
        // returns 0 while the browser still runs and its pid once it has been reaped.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                kill(-pid_, SIGKILL);  // helpers of that browser left behind, if any
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Time is up, so the whole group is killed; the blocking waitpid then reaps the browser,
        // leaving no zombie.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Returns the page's report, or a sentence saying why there is none. Those sentences lack the
// "SELFCHECK DONE" mark, so expect_clean fails on them and prints the reason.
std::string run_selfcheck(FlowSim& sim) {
    const std::string exe = chromium_path();
    if (exe.empty()) return "no chromium on PATH";
    const auto profile = testkit::make_temp_dir("flowsim-chromium");
    std::string report;
    {
        // The browser lives only in this inner block: its destructor has to end the process before
        // the profile folder it writes to is removed.
        HeadlessChromium browser(exe, sim.base_url() + "/sim/selfcheck", profile);
        if (!browser.started()) return "chromium did not start";
        auto cli = client_for(sim);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            auto res = cli.Get("/sim/selfcheck/report");
            // A failed request or a report without the closing mark just means another poll, until
            // the deadline.
            if (res && res->body.find("SELFCHECK DONE") != std::string::npos) {
                report = res->body;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // With an error_code, a leftover that can't be deleted doesn't throw and so doesn't fail the
    // test.
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    return report.empty() ? "no report within the time limit" : report;
}

// The last check catches a report that ends with failures=0 only because no check ran.
void expect_clean(const std::string& report) {
    EXPECT_NE(report.find("SELFCHECK DONE failures=0"), std::string::npos) << report;
    EXPECT_EQ(report.find("FAIL "), std::string::npos) << report;
    EXPECT_NE(report.find("PASS "), std::string::npos) << report;
}

TEST(SimBrowser, VietnamesePagesWithKnownChangelog) {
    SimConfig cfg;
    cfg.changelog = Changelog::Known;
    cfg.changelog_every_ms = 4000;
    cfg.generation_ms = 600;
    FlowSim sim(cfg);
    const std::string report = run_selfcheck(sim);
    expect_clean(report);
    // A clean report doesn't show which checks ran, so the ones this configuration is meant to
    // exercise are asked for by name.
    EXPECT_NE(report.find("PASS changelog popup comes back"), std::string::npos) << report;
    EXPECT_NE(report.find("PASS card comes back as a new element"), std::string::npos) << report;
    EXPECT_NE(report.find("PASS ready through loaded data: card [readystate]"), std::string::npos) << report;
    const auto st = sim.state();
    EXPECT_EQ(st.changelog_closed_by, std::vector<std::string>{"Bắt đầu"});
    EXPECT_EQ(st.escapes, 3);
    // The <video> elements load by ranges, which are no downloads.
    for (const auto& [id, v] : st.videos) EXPECT_EQ(v.full_downloads, 0) << id;
}

TEST(SimBrowser, EnglishIconsSignInFallbackPopupWithoutAriaControls) {
    SimConfig cfg;
    cfg.lang = "en";
    cfg.entry_same_tab = true;
    cfg.require_login = true;
    cfg.changelog = Changelog::Fallback;
    cfg.changelog_on_every_load = true;
    cfg.settings_button_kind = ButtonKind::Icon;
    cfg.create_button_kind = ButtonKind::Icon;
    cfg.combobox_aria_controls = false;
    cfg.generation_ms = 600;
    FlowSim sim(cfg);
    const std::string report = run_selfcheck(sim);
    expect_clean(report);
    const auto st = sim.state();
    EXPECT_EQ(st.sign_ins, 1);
    // One entry per recorded close, so this pins both the button and the count: exactly two.
    EXPECT_EQ(st.changelog_closed_by, (std::vector<std::string>{"Close", "Close"}));
    // ASSERT rather than EXPECT, as projects[0] on the next line is out of bounds when the list is
    // empty.
    ASSERT_FALSE(st.projects.empty());
    EXPECT_EQ(st.projects[0].settings.at("aspect"), "Portrait (9:16)");
}

TEST(SimBrowser, ProjectWithoutNewProjectButtonAndButtonlessPopup) {
    SimConfig cfg;
    cfg.has_new_project = false;
    cfg.changelog = Changelog::NoButtons;
    cfg.create_disabled_when_empty = false;
    cfg.generation_ms = 600;
    FlowSim sim(cfg);
    expect_clean(run_selfcheck(sim));
}

#else

// Keeps the suite visible as skipped on Windows, where the runner above isn't built.
TEST(SimBrowser, NeedsPosix) { GTEST_SKIP() << "the self-check runner starts Chromium with posix_spawn"; }

#endif

}  // namespace
}  // namespace clipmill::sim
