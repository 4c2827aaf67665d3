// The child-process layer on Windows: the command line that CreateProcessW
// receives must come apart in the child into exactly the arguments we gave,
// under both of Windows' parsers; output is drained; exit codes come back;
// and a Child takes what it started with it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;
using namespace std::chrono_literals;
using wintest::within;

namespace {

struct ArgViews {
    std::vector<std::string> crt;       // wmain's argv
    std::vector<std::string> shell32;   // CommandLineToArgvW
};

// Splits the child's report: NUL-ended arguments, 0x01, NUL-ended arguments.
ArgViews parse_report(const std::string& data) {
    ArgViews v;
    auto* target = &v.crt;
    std::string cur;
    for (char c : data) {
        if (c == '\x01') {
            target = &v.shell32;
        } else if (c == '\0') {
            target->push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return v;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the file has content: the child writes it aside and renames
// it, and right after the rename a reader can still be refused for a moment.
std::string wait_for_content(const fs::path& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string content = read_file(p);
        if (!content.empty() || std::chrono::steady_clock::now() >= end) return content;
        std::this_thread::sleep_for(20ms);
    }
}

std::string child() { return u8string(wintest::child_exe()); }

std::vector<std::string> with_mode(const char* mode, std::vector<std::string> args) {
    args.insert(args.begin(), mode);
    return args;
}

bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

bool wait_process_gone(DWORD pid, std::chrono::milliseconds limit) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool gone = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

}  // namespace

// Every tricky shape the MSVCRT rules treat specially: blanks, quotes,
// backslash runs before a quote or at the end, empty arguments, and text
// outside ASCII (Vietnamese letters, a letter outside the BMP).
TEST(ProcessWin, ArgumentsReachTheChildIntactUnderBothParsers) {
    const std::vector<std::string> args = {
        "plain",
        "",
        "with space",
        "  leading and trailing  ",
        "tab\there",
        "new\nline",
        "say \"hi\"",
        "\"",
        "\"\"",
        "a\"b\"\"c",
        "back\\slash",
        "C:\\Program Files\\thư mục\\",
        "trailing\\",
        "trailing two\\\\",
        "\\",
        "\\\\server\\share\\",
        "\\\"",
        "a\\\\\"b",
        "ends with quote\"",
        "Tiếng Việt có dấu: ả ã ạ ơ ư đ Ầ",
        "🎬 clip",
        "%PATH% ^& | < > !x!",
        "'single' `tick`",
        "-i",
        "C:/forward/slashes",
    };
    const auto result = within(60s, [&] { return proc::run_capture(child(), with_mode("args", args)); });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const ArgViews views = parse_report(result.out);
    EXPECT_EQ(views.crt, args);
    EXPECT_EQ(views.shell32, args);
}

TEST(ProcessWin, NoArgumentsAndOneEmptyArgumentDiffer) {
    auto none = parse_report(within(60s, [&] { return proc::run_capture(child(), {"args"}).out; }));
    EXPECT_TRUE(none.crt.empty());
    auto one = parse_report(within(60s, [&] { return proc::run_capture(child(), {"args", ""}).out; }));
    EXPECT_EQ(one.crt, std::vector<std::string>{""});
    EXPECT_EQ(one.shell32, std::vector<std::string>{""});
}

// A program whose own path holds blanks and Vietnamese letters, and arguments
// that point into that folder, as the merge passes them to ffmpeg.
TEST(ProcessWin, ProgramPathWithSpacesAndVietnameseLetters) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path dir = work.path() / u8path("Thư mục có dấu cách");
    ensure_dir(dir);
    const fs::path exe = dir / u8path("chương trình.exe");
    fs::copy_file(wintest::child_exe(), exe);
    const fs::path out = dir / u8path("kết quả.bin");
    const std::vector<std::string> args = {u8string(dir / u8path("danh sách.txt")), "-c", "copy"};
    const int code = within(60s, [&] {
        std::vector<std::string> a = {"args-to", u8string(out)};
        a.insert(a.end(), args.begin(), args.end());
        return proc::run_and_wait(u8string(exe), a);
    });
    ASSERT_EQ(code, 0);
    const ArgViews views = parse_report(read_file(out));
    EXPECT_EQ(views.crt, args);
    EXPECT_EQ(views.shell32, args);
}

// A bare name is left to Windows' own program search, which adds ".exe" and
// looks along PATH: the way the merge starts "ffmpeg" found on the search path.
TEST(ProcessWin, BareNameIsFoundByTheSystemSearch) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path dir = work.path() / u8path("công cụ");
    ensure_dir(dir);
    fs::copy_file(wintest::child_exe(), dir / "clipmill_bare_child.exe");
    wintest::ScopedPath path(dir.wstring() + L";" + (_wgetenv(L"PATH") ? _wgetenv(L"PATH") : L""));
    EXPECT_EQ(within(60s, [] { return proc::run_and_wait("clipmill_bare_child", {"exit", "5"}); }), 5);
    EXPECT_EQ(within(60s, [] { return proc::run_and_wait("clipmill_bare_child.exe", {"exit", "6"}); }), 6);
}

TEST(ProcessWin, ExitCodesComeBack) {
    for (int code : {0, 42, 256, 70000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(within(60s, [&] { return proc::run_and_wait(child(), {"exit", std::to_string(code)}); }), code);
    }
}

// More than any pipe buffer on both streams at once: a parent that reads one
// stream to its end before the other would wait for ever.
TEST(ProcessWin, BothStreamsAreDrained) {
    const long long bytes = 3 * 1024 * 1024 + 123;
    EXPECT_EQ(within(120s, [&] { return proc::run_and_wait(child(), {"flood", std::to_string(bytes), "9"}); }), 9);
    const auto captured =
        within(120s, [&] { return proc::run_capture(child(), {"flood", std::to_string(bytes), "0"}); });
    EXPECT_EQ(captured.exit_code, 0);
    EXPECT_EQ(static_cast<long long>(captured.out.size()), bytes);
    EXPECT_EQ(static_cast<long long>(captured.err.size()), bytes);
}

TEST(ProcessWin, AProgramThatCannotStartThrowsWithTheSystemsDescription) {
    testkit::TempWorkDir work("clipmill-proc");
    const std::string missing = u8string(work.path() / u8path("không có.exe"));
    try {
        proc::run_and_wait(missing, {"x"});
        FAIL() << "no error for a missing program";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
        EXPECT_NE(std::string(e.what()).find("không có.exe"), std::string::npos) << e.what();
        EXPECT_GT(e.code().message().size(), 5u);
    }
    EXPECT_THROW(proc::start_detached(missing, {}), std::system_error);
    EXPECT_THROW(proc::Child::spawn(missing, {}), std::system_error);
    EXPECT_THROW(proc::run_capture("", {}), std::system_error);
}

TEST(ProcessWin, StartDetachedReturnsAtOnceAndTheChildRuns) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path out = work.path() / u8path("tách rời.bin");
    within(60s, [&] { proc::start_detached(child(), {"args-to", u8string(out), "a b", "ư"}); });
    const std::string report = wait_for_content(out, 30s);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(parse_report(report).crt, (std::vector<std::string>{"a b", "ư"}));
}

TEST(ProcessWin, ChildAppendsItsOutputToTheLogFile) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path log = work.path() / u8path("nhật ký.log");
    for (int round = 0; round < 2; ++round) {
        auto c = proc::Child::spawn(child(), {"flood", "5000", "0"}, log);
        EXPECT_GT(c->pid(), 0);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (c->running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(c->running());
    }
    // Two runs, each 5000 bytes to each stream, all appended.
    EXPECT_EQ(fs::file_size(log), 4u * 5000u);
}

// The job object: ending the Child ends the process it started too, as
// chrome.exe must end with chromedriver.exe.
TEST(ProcessWin, StoppingAChildEndsItsGrandchildren) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path pid_file = work.path() / "grandchild.pid";
    auto c = proc::Child::spawn(child(), {"grandchild", u8string(pid_file)});
    const std::string pid_text = wait_for_content(pid_file, 30s);
    ASSERT_FALSE(pid_text.empty());
    const DWORD grandchild = static_cast<DWORD>(std::stoul(pid_text));
    ASSERT_TRUE(c->running());
    ASSERT_TRUE(process_alive(grandchild));
    within(60s, [&] { c->stop(2000ms); });
    EXPECT_FALSE(c->running());
    EXPECT_TRUE(wait_process_gone(grandchild, 10s));
}

TEST(ProcessWin, DestroyingAChildEndsItAndItsGrandchildren) {
    testkit::TempWorkDir work("clipmill-proc");
    const fs::path pid_file = work.path() / "grandchild.pid";
    auto c = proc::Child::spawn(child(), {"grandchild", u8string(pid_file)});
    const std::string pid_text = wait_for_content(pid_file, 30s);
    ASSERT_FALSE(pid_text.empty());
    const DWORD child_pid = static_cast<DWORD>(c->pid());
    const DWORD grandchild = static_cast<DWORD>(std::stoul(pid_text));
    c.reset();
    EXPECT_TRUE(wait_process_gone(child_pid, 10s));
    EXPECT_TRUE(wait_process_gone(grandchild, 10s));
}

// While long-lived children are being started on another thread, a short
// run must still see the end of its pipes: a sleeper that inherited them
// would keep them open for its whole life, longer than the guard allows.
TEST(ProcessWin, ConcurrentSpawnsDoNotHoldEachOthersPipes) {
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<proc::Child>> sleepers;
    std::thread spawner([&] {
        while (!stop && sleepers.size() < 10) sleepers.push_back(proc::Child::spawn(child(), {"sleep", "30000"}));
    });
    for (int i = 0; i < 4; ++i) {
        const auto r = within(20s, [&] { return proc::run_capture(child(), {"args", std::to_string(i)}); });
        EXPECT_EQ(parse_report(r.out).crt, std::vector<std::string>{std::to_string(i)});
    }
    stop = true;
    spawner.join();
    EXPECT_GT(sleepers.size(), 0u);
    for (auto& c : sleepers) c->stop(0ms);
}

