// The clipmill program itself, started as a child process in a fresh folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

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
