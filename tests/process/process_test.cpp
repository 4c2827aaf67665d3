// Child processes started for real: exit codes, arguments, drained output,
// start failures, detached children and long-running children with their
// own descendants.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;
using namespace std::chrono_literals;

namespace {

// 'R', 'S', 'Z', ... for a process, or 0 when it no longer exists.
char process_state(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The program name sits in parentheses and may itself hold spaces or ')', so the search starts
    // from the right. In "42 (a) b) S 1" the last ')' is followed by a space and then the state,
    // 'S'.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A zombie counts as ended: it runs no code and only waits for its parent to collect it. For an
// orphaned grandchild that parent is not this process.
bool gone_or_zombie(long pid) {
    const char s = process_state(pid);
    return s == 0 || s == 'Z' || s == 'X';
}

// Zombie children of this process (the sign of a child nobody reaped).
int zombie_children() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        // A process may vanish between the listing and the open; it is then skipped.
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // Past the name come the state and the parent's pid: "42 (sh) Z 7" leaves "Z 7", so state
        // is 'Z' and ppid is 7.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state == 'Z') ++n;
    }
    return n;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last try after the deadline, since the condition may have come true during the final
    // sleep. It also means a limit of zero still tests once.
    return pred();
}

// A missing file reads as an empty string, so tests can poll for a file that a child has yet to
// create.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RunAndWait, ReturnsTheExitCodeAndSignalsAreNotSuccess) {
    EXPECT_EQ(proc::run_and_wait("sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(proc::run_and_wait("sh", {"-c", "exit 3"}), 3);
    // The shell kills itself, so there is no exit code to compare; the test only demands something
    // other than 0.
    EXPECT_NE(proc::run_and_wait("sh", {"-c", "kill -KILL $$"}), 0);
}

TEST(RunAndWait, DrainsBothStreamsBeyondThePipeBuffers) {
    // Several MiB on each stream: a child would block forever on a full pipe
    // if either stream were left unread.
    const std::string script = "head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; "
                               "head -c 3000000 /dev/zero; exit 7";
    EXPECT_EQ(proc::run_and_wait("sh", {"-c", script}), 7);
    const auto c = proc::run_capture("sh", {"-c", script});
    EXPECT_EQ(c.exit_code, 7);
    // Standard output gets 4,000,000 and then 3,000,000 bytes, with the error stream's 4,000,000
    // written in between. The exact sizes show that nothing was lost or mixed between the two.
    EXPECT_EQ(c.out.size(), 7000000u);
    EXPECT_EQ(c.err.size(), 4000000u);
}

TEST(RunCapture, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> args = {"a b", "it's", "say \"hi\"", "back\\slash", "Ghép video", "", "$HOME;|*"};
    // printf repeats its format for each remaining argument, so every argument lands on a line of
    // its own and the empty one shows as a blank line. The doubled backslash leaves the \n for
    // printf to interpret.
    std::vector<std::string> argv = {"%s\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto c = proc::run_capture("printf", argv);
    ASSERT_EQ(c.exit_code, 0);
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "");
}

TEST(RunAndWait, AGrandchildHoldingTheOutputDoesNotHoldTheCaller) {
    // The background sleep inherits both pipes; the call must come back once
    // the direct child has exited, not when the grandchild lets go (it would
    // hang here for ten minutes otherwise).
    testkit::TempWorkDir dir("grandchild");
    const fs::path pidfile = dir.path() / "sleep.pid";
    // The second "sh" becomes $0 and the path $1, so the shell never parses the path as script
    // text.
    EXPECT_EQ(proc::run_and_wait("sh", {"-c", "sleep 600 & echo $! > \"$1\"; echo started; exit 4", "sh",
                                        pidfile.string()}),
              4);
    // No polling is needed: the shell writes the pid before it exits, and the call returns only
    // after that exit.
    const long grandchild = std::stol(read_file(pidfile));
    // A living grandchild proves that the call returned while the pipes were still held open. It
    // is killed next so that it does not outlast the test.
    EXPECT_FALSE(gone_or_zombie(grandchild));
    ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

TEST(Processes, AProgramThatCannotStartThrowsWithTheSystemsReason) {
    // The bare name goes through the PATH search, while the one with slashes is used as a path
    // directly. Both have to fail the same way.
    for (const std::string prog : {"clipmill-no-such-program", "/nonexistent/dir/prog"}) {
        try {
            proc::run_and_wait(prog, {});
            FAIL() << "no error for " << prog;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << prog;
            EXPECT_NE(std::string(e.what()).find(prog), std::string::npos) << e.what();
        }
        EXPECT_THROW(proc::run_capture(prog, {}), std::system_error);
        EXPECT_THROW(proc::start_detached(prog, {}), std::system_error);
        EXPECT_THROW(proc::Child::spawn(prog, {}), std::system_error);
    }
}

TEST(StartDetached, RunsWithoutWaitingAndLeavesNoZombie) {
    testkit::TempWorkDir dir("detached");
    const fs::path marker = dir.path() / "done.txt";
    proc::start_detached("sh", {"-c", "echo \"$1\" > \"$2\"", "sh", "fertig", marker.string()});
    // Compares the whole content because the redirection creates the file empty before echo fills
    // it.
    ASSERT_TRUE(eventually([&] { return read_file(marker) == "fertig\n"; }));
    // The child may still be exiting when its text appears, so the count is polled. It covers all
    // children of the test process, including any left by earlier tests.
    EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
}

TEST(Child, WritesToItsLogFileAndReportsRunning) {
    testkit::TempWorkDir dir("child-log");
    const fs::path log = dir.path() / "service.log";
    {
        std::ofstream(log) << "earlier\n";
    }
    // exec replaces the shell with sleep, so the pid stays the same and there is just one process
    // to stop.
    auto child = proc::Child::spawn("sh", {"-c", "echo out; echo err >&2; exec sleep 30"}, log);
    ASSERT_GT(child->pid(), 0);
    EXPECT_TRUE(child->running());
    ASSERT_TRUE(eventually([&] {
        const std::string s = read_file(log);
        return s.find("out\n") != std::string::npos && s.find("err\n") != std::string::npos;
    }));
    EXPECT_EQ(read_file(log).rfind("earlier\n", 0), 0u) << "the log file is appended to";
    child->stop(2s);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(gone_or_zombie(child->pid()));
}

TEST(Child, NoticesAChildThatEndedByItself) {
    auto child = proc::Child::spawn("sh", {"-c", "exit 0"});
    // Nobody has called stop yet, so running() has to discover the exit on its own.
    EXPECT_TRUE(eventually([&] { return !child->running(); }));
    child->stop(100ms);  // nothing left to end; must not hang or throw
    EXPECT_FALSE(child->running());
}

TEST(Child, StopEndsTheWholeGroupEvenWhenSigtermIsIgnored) {
    testkit::TempWorkDir dir("child-group");
    const fs::path pidfile = dir.path() / "grandchild.pid";
    // The child ignores SIGTERM and starts a grandchild (as a driver starts
    // its browser); both must be gone after stop.
    auto child = proc::Child::spawn(
        "sh", {"-c", "trap '' TERM; sleep 600 & echo $! > \"$1\"; wait", "sh", pidfile.string()});
    // The trap is set before the pid is written, so a filled file also means that SIGTERM is
    // already ignored. The grandchild inherits that, as ignored signals stay ignored across exec.
    ASSERT_TRUE(eventually([&] { return !read_file(pidfile).empty(); }));
    const long grandchild = std::stol(read_file(pidfile));
    ASSERT_FALSE(gone_or_zombie(grandchild));

    // SIGTERM has no effect on either process, so a polite request alone would leave both running
    // after the 300 ms.
    child->stop(300ms);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(gone_or_zombie(child->pid()));
    // Polled, unlike the direct child above, because the grandchild's end is not something this
    // process can wait for.
    EXPECT_TRUE(eventually([&] { return gone_or_zombie(grandchild); }));
}

TEST(Child, StopFromAnotherThreadWhileTheOwnerPolls) {
    auto child = proc::Child::spawn("sleep", {"600"});
    std::atomic<bool> done{false};
    std::thread owner([&] {
        while (child->running()) std::this_thread::sleep_for(5ms);
        done = true;
    });
    // Runs against running() on the same handle in the other thread. The sleep far outlasts the
    // test, so the owner's loop, and with it the join, ends only if the stop becomes visible
    // there.
    child->stop(1s);
    owner.join();
    EXPECT_TRUE(done);
}

TEST(Child, DroppingTheHandleEndsTheChild) {
    long pid = 0;
    {
        auto child = proc::Child::spawn("sleep", {"600"});
        pid = child->pid();
        ASSERT_FALSE(gone_or_zombie(pid));
    }
    // Checked once without polling: the child must already have ended when the handle's destructor
    // returns. The pid was copied out because the handle no longer exists here.
    EXPECT_TRUE(gone_or_zombie(pid));
}
