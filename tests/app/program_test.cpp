// The clipmill program itself, started as a child process in a fresh folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

using namespace clipmill;
using namespace clipmill::apptest;

TEST(Program, StartMakesItsFoldersAndKeepsRunning) {
    testkit::TempWorkDir work("clipmill-program");
    auto child = proc::Child::spawn(CLIPMILL_EXE, {}, work.path() / "program-output.txt");
    // The window is up once the log file exists; the program then waits for the user.
    ASSERT_TRUE(wait_until([&] { return fs::exists(work.path() / "logs" / "app.log") || !child->running(); }, 10000));
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(fs::is_directory(work.path() / "Downloads"));
    EXPECT_TRUE(fs::is_directory(work.path() / "artifacts"));
    child->stop(std::chrono::milliseconds(2000));
}

TEST(Program, StartThatCannotMakeItsLogEndsWithAMessage) {
    testkit::TempWorkDir work("clipmill-program");
    write_file(work.path() / "logs", "a file where the folder belongs");
    const auto result = proc::run_capture(CLIPMILL_EXE, {});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("Không khởi động được chương trình"), std::string::npos) << result.err;
}

#if !defined(_WIN32)
// The description of Flow's page in force is checked before the window opens:
// flow-site.json in the working folder, or the file CLIPMILL_SITE names.
TEST(Program, ABadPageDescriptionStopsTheStartAndNamesEachFault) {
    testkit::TempWorkDir work("clipmill-program");
    write_file(work.path() / "flow-site.json", R"J({"roles": {"create": [], "creat": ["//b"]}})J");
    auto result = proc::run_capture(CLIPMILL_EXE, {});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("Không khởi động được chương trình:\n"
                              "flow-site.json: vai trò 'create': không có mẫu nào.\n"
                              "flow-site.json: vai trò 'creat': không có vai trò này"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(work.path() / "logs" / "app.log"));

    ::setenv("CLIPMILL_SITE", "elsewhere.json", 1);
    result = proc::run_capture(CLIPMILL_EXE, {});
    ::unsetenv("CLIPMILL_SITE");
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("elsewhere.json: không có tệp này."), std::string::npos) << result.err;
}

namespace {

// The program as a child whose standard output is `out_fd` (or a file) and
// whose exit status the test reads.
class ProgramProcess {
public:
    explicit ProgramProcess(int out_fd, const char* exe = CLIPMILL_EXE) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        posix_spawn_file_actions_addopen(&fa, 2, "program.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(exe), nullptr};
        if (posix_spawn(&pid_, exe, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ProgramProcess() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Exit code, 128 + signal for a killed process, -1 while still running after `limit_ms`.
    int wait(int limit_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

const std::string PROFILE_LINE = "[Varrow] Đã phát hiện profile; có thể bỏ qua đăng nhập.";

}  // namespace

// `clipmill | head` after head has ended: the log lines still reach the log
// file and the program keeps running.
TEST(Program, ClosedStandardOutputIsNoReasonToEnd) {
    testkit::TempWorkDir work("clipmill-program");
    fs::create_directories("uc_profiles/Varrow");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ProgramProcess program(fds[1]);
    ::close(fds[1]);
    ASSERT_GT(program.pid(), 0);
    const fs::path log = work.path() / "logs" / "app.log";
    int status = -1;
    ASSERT_TRUE(wait_until(
        [&] { return read_file(log).find(PROFILE_LINE) != std::string::npos || (status = program.wait(0)) != -1; },
        15000))
        << "status " << status;
    EXPECT_EQ(status, -1) << "the program ended: " << read_file("program.err");
    pump(300);
    EXPECT_EQ(program.wait(0), -1) << read_file("program.err");
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(10000), 0);
}

// A logout, Ctrl+C in its terminal or a plain kill end the program the way
// "Dừng & Thoát" does: a clean exit, not death by the signal.
TEST(Program, StopSignalsEndItLikeStopAndQuit) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        testkit::TempWorkDir work("clipmill-program");
        const int out = ::open("program.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ProgramProcess program(out);
        ::close(out);
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(wait_until([&] { return fs::exists(work.path() / "logs" / "app.log"); }, 15000));
        pump(300);  // the event loop is running
        ASSERT_EQ(::kill(program.pid(), sig), 0);
        EXPECT_EQ(program.wait(10000), 0) << "signal " << sig << ": " << read_file("program.err");
    }
}

// A stop signal while a message box is open (here "Chưa có profile", open
// on the stack of its own event loop): the program leaves every loop and
// ends normally, and the lines about the stop are in the log file.
TEST(Program, StopSignalWhileAMessageBoxIsOpen) {
    for (int sig : {SIGTERM, SIGHUP}) {
        testkit::TempWorkDir work("clipmill-program");
        const int out = ::open("program.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ProgramProcess program(out, CLIPMILL_BOX_HELPER);
        ::close(out);
        ASSERT_GT(program.pid(), 0);
        int status = -1;
        ASSERT_TRUE(wait_until([&] { return fs::exists("box-open") || (status = program.wait(0)) != -1; }, 15000))
            << read_file("program.err");
        ASSERT_EQ(status, -1) << read_file("program.err");
        ASSERT_EQ(::kill(program.pid(), sig), 0);
        EXPECT_EQ(program.wait(10000), 0) << "signal " << sig << ": " << read_file("program.err");
        const std::string log = read_file(work.path() / "logs" / "app.log");
        const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        for (const std::string& line : {"Nhận " + name + ": dừng như 'Dừng & Thoát'.",
                                        std::string("Dừng & Thoát: đóng 0 trình duyệt…"),
                                        std::string("Dừng & Thoát: xong.")}) {
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
        }
        EXPECT_LT(log.find("Nhận "), log.find("Dừng & Thoát: xong."));
    }
}
#endif
