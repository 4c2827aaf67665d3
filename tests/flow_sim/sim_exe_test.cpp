// The flow-sim program: options, the printed address, and its end on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_util.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so the child
// gets this test's environment.
extern char** environ;
#endif

namespace clipmill::sim {
namespace {

#if !defined(_WIN32)

using namespace clipmill::sim::testing;

// An unset variable gives an empty string, not null, so each test can read the first character and
// compare it with 0.
const char* exe() {
    const char* p = std::getenv("FLOW_SIM_EXE");
    return p != nullptr ? p : "";
}

// flow-sim with its standard output on a pipe, ended by its id.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        // The program's path goes in as argv[0] before any pointer is taken, because inserting
        // into the vector may move the strings.
        args.insert(args.begin(), exe());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // On this return pid_ and out_ are still -1, so started() is false and the destructor has
        // nothing to release.
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the id unspecified, so a failure sets
        // pid_ back to -1, the value started() tests for.
        if (posix_spawn(&pid_, exe(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its copy of the write end. While it stays open, the read in
        // first_line sees no end of file after the child exits.
        close(fds[1]);
        out_ = fds[0];
    }
    // Kills and reaps a child that wait_exit has not collected, so an assertion that leaves a test
    // early leaves no process behind. Once ended_ is set the id may belong to another process and
    // is not signalled.
    ~SimProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The first line it prints, or empty after `ms` or at its end.
    std::string first_line(int ms = 5000) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            // Each poll waits at most 50 ms, so the deadline is checked again even when the child
            // prints nothing. A timeout and an error both lead to another try.
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            // One byte at a time leaves everything after the newline in the pipe. At end of file a
            // partial line is dropped and the result is empty.
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }
    // Its exit code once it ended within `ms`, else -1.
    int wait_exit(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                // Death by a signal maps to 128 plus its number, as in a shell: an unhandled
                // SIGTERM (15) would give 143. The tests' expected 0 therefore means the program
                // ended by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Call this only when started() is true, since kill with the id -1 addresses every process the
    // user may signal. It does not wait; wait_exit collects the child.
    void terminate() { kill(pid_, SIGTERM); }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
};

TEST(SimExe, ServesWithItsOptionsUntilSigterm) {
    ASSERT_NE(*exe(), 0) << "FLOW_SIM_EXE is not set";
    // The numbers all differ, so a value that lands in the wrong field shows up in the comparisons
    // below.
    SimProcess p({"--lang", "en", "--same-tab", "--generation-ms", "1234", "--changelog", "fallback",
                  "--no-aria-controls", "--create-icon", "--require-login", "--max-concurrent", "3",
                  "--min-interval-ms", "250", "--block-after", "7", "--toast-ms", "900", "--block-reloads",
                  "--newest-first", "--shifting-index", "--rerender-ms", "400"});
    ASSERT_TRUE(p.started());
    const std::string url = p.first_line();
    // rfind from position 0 can match only at the start, which makes this a prefix test. The whole
    // line then serves as the client's base address.
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

    httplib::Client cli(url);
    cli.set_read_timeout(5, 0);
    auto res = cli.Get("/sim/config");
    ASSERT_TRUE(res);
    const json cfg = json::parse(res->body);
    EXPECT_EQ(cfg["lang"], "en");
    EXPECT_EQ(cfg["entry_same_tab"], true);
    EXPECT_EQ(cfg["generation_ms"], 1234);
    EXPECT_EQ(cfg["changelog"], "fallback");
    EXPECT_EQ(cfg["combobox_aria_controls"], false);
    EXPECT_EQ(cfg["create_button_kind"], "icon");
    EXPECT_EQ(cfg["require_login"], true);
    EXPECT_EQ(cfg["max_concurrent_per_account"], 3);
    EXPECT_EQ(cfg["min_submit_interval_ms"], 250);
    EXPECT_EQ(cfg["block_after"], 7);
    EXPECT_EQ(cfg["toast_ms"], 900);
    EXPECT_EQ(cfg["block_reloads"], true);
    EXPECT_EQ(cfg["cards_newest_first"], true);
    EXPECT_EQ(cfg["card_index_shifts"], true);
    EXPECT_EQ(cfg["rerender_ms"], 400);

    p.terminate();
    EXPECT_EQ(p.wait_exit(10000), 0);
    // With the process gone the request gets no response, and an httplib result without one
    // converts to false.
    EXPECT_FALSE(cli.Get("/sim/config"));
}

TEST(SimExe, ServesTheNewerPageWhenAsked) {
    ASSERT_NE(*exe(), 0) << "FLOW_SIM_EXE is not set";
    SimProcess p({"--page", "newer", "--balance", "250", "--upscale-ms", "1500", "--upscale-never"});
    ASSERT_TRUE(p.started());
    const std::string url = p.first_line();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    httplib::Client cli(url);
    cli.set_read_timeout(5, 0);
    auto res = cli.Get("/sim/config");
    ASSERT_TRUE(res);
    const json cfg = json::parse(res->body);
    EXPECT_EQ(cfg["page"], "newer");
    EXPECT_EQ(cfg["newer"]["balance"], 250);
    EXPECT_EQ(cfg["newer"]["upscale_ms"], 1500);
    EXPECT_EQ(cfg["newer"]["upscale_never"], true);
    auto home = cli.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    // No --lang is given here, so the balance appears with the words of the default language.
    EXPECT_NE(home->body.find("250 tín dụng"), std::string::npos);
    p.terminate();
    EXPECT_EQ(p.wait_exit(10000), 0);
}

TEST(SimExe, RefusesUnknownOptionsAndBadValues) {
    ASSERT_NE(*exe(), 0) << "FLOW_SIM_EXE is not set";
    const std::vector<std::vector<std::string>> bad = {
        {"--colour", "red"}, {"--lang", "fr"}, {"--generation-ms", "soon"}, {"--changelog", "often"}, {"--port"},
        {"--max-concurrent", "-1"}, {"--block-after"}, {"--page", "newest"}, {"--balance", "lots"},
        {"--rerender-ms", "often"}};
    for (const auto& args : bad) {
        SimProcess p(args);
        ASSERT_TRUE(p.started());
        // An empty line alone could also mean a slow start. The exit code settles it: a program
        // still running gives -1, a refusal gives 2.
        EXPECT_EQ(p.first_line(3000), "") << args[0];
        EXPECT_EQ(p.wait_exit(5000), 2) << args[0];
    }
}

#else

TEST(SimExe, NeedsPosix) { GTEST_SKIP() << "the program is started with posix_spawn"; }

#endif

}  // namespace
}  // namespace clipmill::sim
