// clipmill-cli run as a child process in a temporary working folder against
// the Flow simulator, as a scheduler would run it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file_lock.hpp"
#include "core/process.hpp"
#include "flow_sim/flow_sim.hpp"
#include "page_server.hpp"
#include "process_watch.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace clipmill;

namespace {

struct Finished {
    int status = -1;  // exit code, or 128 + signal
    bool killed = false;  // ended by a signal it did not handle
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the command line in the current folder with its output in files
// (`<stem>.out`, `<stem>.err`).
class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& args, std::string stem = "cli")
        : out_(stem + ".out"), err_(stem + ".err") {
        std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    pid_t pid() const { return pid_; }
    std::string out_so_far() const { return slurp(out_); }
    Finished wait() {
        Finished f;
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) {
            f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            f.killed = WIFSIGNALED(st);
        }
        f.out = slurp(out_);
        f.err = slurp(err_);
        return f;
    }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
};

Finished run_cli(const std::vector<std::string>& args) { return CliProcess(args).wait(); }

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(CliProcess, SetupErrorsExitWithTwoAndSayWhy) {
    testkit::TempWorkDir work("cli-setup");
    write_file("good.txt", "a prompt\n");
    // The command line names the command to run, never a window's button.
    auto f = run_cli({"run", "good.txt"});
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "Chưa có profile Varrow (uc_profiles/Varrow). Chạy 'clipmill-cli login --profile Varrow' trước.\n");

    fs::create_directories("uc_profiles/Varrow");
    write_file("bad.txt", "fine line\nbroken \xC3\x28 line\n");
    f = run_cli({"run", "bad.txt"});
    EXPECT_EQ(f.status, 2);
    EXPECT_TRUE(has(f.err, "bad.txt") && has(f.err, "vị trí 17")) << f.err;

    // The system's words stay, for a search; the line after says what to do.
    f = run_cli({"run", "missing.txt"});
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "Không đọc được file prompt missing.txt: No such file or directory\nKiểm tra lại đường dẫn file.\n");

    f = run_cli({"run", "good.txt", "--model", "Veo 9"});
    EXPECT_EQ(f.status, 2);
    EXPECT_TRUE(has(f.err, "--model")) << f.err;
    EXPECT_FALSE(fs::exists("Downloads/Prompt1.mp4"));
}

// Help, in Vietnamese, however it is asked for; the version; and a usage
// error as its one line and a pointer at the help, not the whole usage.
TEST(CliProcess, HelpVersionAndUsageErrors) {
    testkit::TempWorkDir work("cli-usage");
    const Finished help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "Cách dùng:\n  clipmill-cli run PROMPTS.txt")) << help.out;
    EXPECT_EQ(help.err, "");
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"help"},
                             std::vector<std::string>{"-h"}, std::vector<std::string>{"doctor", "--help"}}) {
        const Finished f = run_cli(args);
        EXPECT_EQ(f.status, 0) << (args.empty() ? "(nothing)" : args[0]);
        EXPECT_EQ(f.out, help.out) << (args.empty() ? "(nothing)" : args[0]);
    }

    const Finished version = run_cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("clipmill-cli ") + CLIPMILL_PROJECT_VERSION + "\n");

    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"fly"}, "Không có lệnh 'fly' (các lệnh: run, login, merge, doctor, site)."},
        {{"run", "p.txt", "--aspect"}, "Thiếu giá trị sau --aspect."},
        {{"run", "p.txt", "--fast"}, "Không có tùy chọn --fast."},
        {{"run", "p.txt", "--max-credits", "nhiều"},
         "--max-credits phải là một số credit nguyên, từ 0 trở lên (0 = không giới hạn)."},
        {{"merge", "--flow-url", "http://127.0.0.1:1"}, "--flow-url không dùng với 'merge'."},
        {{"run"}, "'run' cần đúng một file prompt (ví dụ: clipmill-cli run prompts.txt)."},
    };
    for (const Case& c : cases) {
        const Finished f = run_cli(c.args);
        EXPECT_EQ(f.status, 2) << c.line;
        EXPECT_EQ(f.err, "clipmill-cli: " + c.line + "\nXem: clipmill-cli --help\n");
        EXPECT_EQ(f.out, "");
    }
    EXPECT_FALSE(fs::exists("logs")) << "a usage error touches no working folder";
}

// Chrome cannot reach the Flow address given: its own error stays in the
// log, and the line after it says what to check, on the screen and in
// logs/app.log alike.
TEST(CliProcess, ChromeErrorIsFollowedByWhatToDo) {
    testkit::TempWorkDir work("cli-unreachable");
    fs::create_directories("uc_profiles/Varrow");
    write_file("p.txt", "a prompt\n");
    const int port = [] {
        // A loopback port nobody listens on: taken, then let go.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url",
                            "http://127.0.0.1:" + std::to_string(port)});
    EXPECT_NE(f.status, 0) << f.out << f.err;
    // The driver's message may run on over lines of its own ("(Session info: …)").
    const std::regex followed(R"((^|\n)\[Varrow\] [^\n]*net::ERR_CONNECTION_REFUSED[^\[]*\n)"
                              R"(\[Varrow\] Kiểm tra kết nối mạng hoặc địa chỉ --flow-url\.\n)");
    EXPECT_TRUE(std::regex_search(f.out, followed)) << f.out;
    EXPECT_TRUE(std::regex_search(slurp("logs/app.log"), followed)) << slurp("logs/app.log");
}

TEST(CliProcess, CleanBatchExitsZeroAndLogsLikeTheWindow) {
    testkit::TempWorkDir work("cli-clean");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    write_file("p.txt", "Một chú mèo con\n\nA red fox in snow\r\n");

    const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(slurp("Downloads/Prompt1.mp4") == flow_sim.video_bytes_for_prompt("Một chú mèo con").value_or("?"));
    EXPECT_TRUE(slurp("Downloads/Prompt2.mp4") == flow_sim.video_bytes_for_prompt("A red fox in snow").value_or("?"));
    EXPECT_TRUE(has(f.out, "[Varrow] Tải xong: Prompt2.mp4"));
    const std::string log = slurp("logs/app.log");
    EXPECT_TRUE(has(log, "Đang khởi tạo…\n[Varrow] Mô tả trang Flow: bản dựng sẵn.\n[Varrow] Điều hướng tới Flow…\n"))
        << log;
    EXPECT_TRUE(has(log, "[Varrow] Hoàn tất lô prompts.\n[Varrow] Đã đóng trình duyệt.\n"));

    // Run again, the address from CLIPMILL_FLOW_URL: nothing left to do, still exit 0.
    ::setenv("CLIPMILL_FLOW_URL", (flow_sim.base_url() + "/").c_str(), 1);
    const auto again = run_cli({"run", "p.txt", "--headless", "--no-gpu"});
    ::unsetenv("CLIPMILL_FLOW_URL");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(has(again.out, "[Varrow] Trang Flow:")) << again.out << again.err;
    EXPECT_TRUE(has(again.out, "[Varrow] BỎ QUA Prompt1 (đã có file)."));
    EXPECT_EQ(flow_sim.state().submissions.size(), 2u);

    // An address with a path is refused before anything starts, naming the variable.
    ::setenv("CLIPMILL_FLOW_URL", (flow_sim.base_url() + "/fx/flow").c_str(), 1);
    const auto bad = run_cli({"run", "p.txt", "--headless", "--no-gpu"});
    ::unsetenv("CLIPMILL_FLOW_URL");
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(has(bad.err, "CLIPMILL_FLOW_URL chỉ nhận địa chỉ gốc của trang")) << bad.err;
}

TEST(CliProcess, BatchWithAFailingPromptExitsOne) {
    testkit::TempWorkDir work("cli-fail");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    write_file("p.txt", "good one\nthis one [fail]s\n");
    const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    EXPECT_TRUE(fs::exists("Downloads/Prompt1.mp4"));
    EXPECT_FALSE(fs::exists("Downloads/Prompt2.mp4"));
    EXPECT_TRUE(has(f.out, "[Varrow] Prompt2 vi phạm/failed -> bỏ."));
}

namespace {

constexpr const char* FIRST_INTERRUPT_LINE =
    "Đã nhận Ctrl+C: ngừng gửi prompt mới, chờ các video đang tạo tải xong. Bấm Ctrl+C lần nữa để dừng ngay.\n";

std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

bool still_running(pid_t pid) {
    int st = 0;
    return ::waitpid(pid, &st, WNOHANG) == 0;
}

}  // namespace

// A first Ctrl+C stops the sends only: the prompts generating are paid for
// already, so they finish and download, and the prompts still waiting are
// never sent. The run then ends as one the user stopped.
TEST(CliProcess, FirstInterruptStopsSendingAndKeepsWhatGenerates) {
    testkit::TempWorkDir work("cli-first-interrupt");
    sim::SimConfig cfg;
    // Long enough that the five first are all still generating when the
    // sixth waits for a slot, however slowly the browser types.
    cfg.generation_ms = 30000;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    std::string file;
    std::vector<std::string> texts;
    for (int i = 1; i <= 7; ++i) {
        texts.push_back("interrupted batch clip " + std::to_string(i));
        file += texts.back() + "\n";
    }
    write_file("p.txt", file);

    CliProcess cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    ASSERT_GT(cli.pid(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (flow_sim.state().submissions.size() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The sixth waits for a slot now: nothing is being typed.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(flow_sim.state().submissions.size(), 5u) << cli.out_so_far();
    ASSERT_EQ(::kill(cli.pid(), SIGINT), 0);
    const auto f = cli.wait();

    EXPECT_EQ(f.status, 128 + SIGINT) << f.out << f.err;
    EXPECT_FALSE(f.killed);
    EXPECT_EQ(count_of(f.out, FIRST_INTERRUPT_LINE), 1u) << f.out;
    EXPECT_EQ(flow_sim.state().submissions.size(), 5u) << "a prompt was sent after Ctrl+C\n" << f.out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string video = "Downloads/Prompt" + std::to_string(i + 1) + ".mp4";
        if (i < 5) EXPECT_TRUE(slurp(video) == flow_sim.video_bytes_for_prompt(texts[i]).value_or("?")) << video;
        else EXPECT_FALSE(fs::exists(video)) << video;
    }
    // Every paid video was kept: nothing is left for the next run to fetch.
    EXPECT_TRUE(has(f.out, "\nĐã dừng theo yêu cầu.\n")) << f.out;
    EXPECT_FALSE(has(f.out, "lần chạy sau")) << f.out;
    EXPECT_FALSE(has(f.out, "Trình duyệt đã") || has(f.out, "the browser has been closed")) << f.out;
    EXPECT_TRUE(has(slurp("logs/app.log"), FIRST_INTERRUPT_LINE));
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// A stop at once in the middle of a run, while a download hangs: a second
// Ctrl+C, a hang-up (the ssh session that ran it dropped) or SIGTERM (a
// scheduler). The browser is quit, the process ends without waiting for the
// download, nothing is left running, the unfinished download never becomes a
// video, and the paid prompt without its video is left on record for the
// next run, which the last line counts.
TEST(CliProcess, StopAtOnceEndsTheRunCleanly) {
    struct Case {
        const char* name;
        std::vector<int> signals;
    };
    const Case cases[] = {{"Ctrl+C twice", {SIGINT, SIGINT}}, {"SIGHUP", {SIGHUP}}, {"SIGTERM", {SIGTERM}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("cli-stop-now");
        sim::SimConfig cfg;
        cfg.generation_ms = 600;
        cfg.stall_ms = 0;  // "[stall]" bodies hang until the simulator stops
        sim::FlowSim flow_sim(cfg);
        fs::create_directories("uc_profiles/Varrow");
        write_file("p.txt", "its download [stall]s\nits neighbour\n");

        CliProcess cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
        ASSERT_GT(cli.pid(), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!has(cli.out_so_far(), "+Queued Prompt1") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Give the stalled download time to begin writing its partial file.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (std::size_t k = 0; k < c.signals.size(); ++k) {
            ASSERT_EQ(::kill(cli.pid(), c.signals[k]), 0);
            if (k + 1 == c.signals.size()) break;
            // The first Ctrl+C waits for the stalled download, which never ends.
            const auto said = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!has(cli.out_so_far(), FIRST_INTERRUPT_LINE) && std::chrono::steady_clock::now() < said)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(has(cli.out_so_far(), FIRST_INTERRUPT_LINE)) << cli.out_so_far();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_TRUE(still_running(cli.pid())) << "the first Ctrl+C stopped the run at once";
        }
        const auto f = cli.wait();

        EXPECT_EQ(f.status, 128 + c.signals.back()) << f.out << f.err;
        EXPECT_FALSE(f.killed) << "the signal ended the process before it could quit its browser";
        EXPECT_EQ(has(f.out, FIRST_INTERRUPT_LINE), c.signals.front() == SIGINT) << f.out;
        // Downloads run beside the page work, so the neighbour may well be done.
        EXPECT_FALSE(has(f.out, "Tải xong: Prompt1.mp4")) << f.out;
        EXPECT_FALSE(fs::exists("Downloads/Prompt1.mp4"));
        EXPECT_TRUE(fs::exists("logs/paid/Prompt1.json")) << "the paid send must stay on record";
        // Paid: every send the simulator took; kept: those with their video.
        int unfetched = 0;
        for (const auto& sent : flow_sim.state().submissions) {
            const char* video = sent.prompt == "its neighbour" ? "Downloads/Prompt2.mp4" : "Downloads/Prompt1.mp4";
            if (!fs::exists(video)) ++unfetched;
        }
        EXPECT_GE(unfetched, 1);
        EXPECT_TRUE(has(f.out, "\nĐã dừng theo yêu cầu. " + std::to_string(unfetched) +
                                   " video đã trả credit sẽ được lấy ở lần chạy sau.\n"))
            << f.out;
        EXPECT_FALSE(has(f.out, "Trình duyệt đã tắt")) << f.out;
        const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
        EXPECT_TRUE(left.empty()) << testkit::describe(left);
    }
}

namespace {

// A clip made by ffmpeg; `slow` ones carry PCM audio (so the stream copy
// fails) and many 720p frames (so the re-encode takes seconds).
void make_clip(const fs::path& out, bool slow) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i"};
    if (slow) {
        args.insert(args.end(), {"testsrc=duration=12:size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=duration=12",
                                 "-c:v", "mpeg4", "-q:v", "8", "-c:a", "pcm_s16le", "-f", "mov"});
    } else {
        args.insert(args.end(), {"testsrc=duration=1:size=320x240:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    }
    args.push_back(out.string());
    const auto r = proc::run_capture("ffmpeg", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// What a merge left in Downloads besides the videos and its output.
std::vector<std::string> merge_leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("Downloads")) {
        const std::string name = e.path().filename().string();
        // The list of the last good merge stays, as users know it.
        if (name == "GhepVideo.mp4" || name == "list.txt" || std::regex_match(name, std::regex("Prompt[0-9]+\\.mp4")))
            continue;
        names.push_back(name);
    }
    return names;
}

double duration_of(const fs::path& video) {
    const auto r = proc::run_capture(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", video.string()});
    return r.exit_code == 0 ? std::atof(r.out.c_str()) : -1;
}

}  // namespace

// What the user gave is wrong: one Vietnamese line says what, and exit 2.
TEST(CliProcess, BadInputIsNamedInOneVietnameseLine) {
    testkit::TempWorkDir work("cli-input");
    fs::create_directories("uc_profiles/Varrow");
    fs::create_directories("a folder");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case folder_cases[] = {
        {{"run", "a folder"}, "Không đọc được file prompt a folder: đây là một thư mục, không phải file."},
        {{"merge", "a folder"}, "Không đọc được file prompt a folder: đây là một thư mục, không phải file."},
    };
    for (const Case& c : folder_cases) {
        const auto f = run_cli(c.args);
        EXPECT_EQ(f.status, 2) << c.args[0];
        EXPECT_EQ(f.err, c.expected + "\n") << c.args[0];
    }

    fs::remove_all("Downloads");
    write_file("Downloads", "a file where the folder belongs");
    write_file("p.txt", "a prompt\n");
    const std::string downloads_line = "Không dùng được thư mục Downloads: " + (work.path() / "Downloads").string() +
                                       " là một file, không phải thư mục.\n";
    for (const auto& args : {std::vector<std::string>{"run", "p.txt"}, std::vector<std::string>{"merge"}}) {
        const auto f = run_cli(args);
        EXPECT_EQ(f.status, 2) << args[0];
        EXPECT_EQ(f.err, downloads_line) << args[0];
    }
}

// A merge of a prompt file names, in one line, the prompts without a video.
TEST(CliProcess, MergeNamesThePromptsWithoutAVideo) {
    testkit::TempWorkDir work("cli-merge-missing");
    fs::create_directories("Downloads");
    make_clip("Downloads/Prompt1.mp4", false);
    make_clip("Downloads/Prompt3.mp4", false);
    write_file("p.txt", "one\ntwo\nthree\nfour\n");
    const auto f = run_cli({"merge", "p.txt"});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(has(f.out, "Chưa có video, không ghép: Prompt2, Prompt4.\n")) << f.out;
    EXPECT_TRUE(fs::exists("Downloads/GhepVideo.mp4"));
}

// `clipmill-cli merge | head` with head already gone: the merge still
// finishes and its lines reach the log file.
TEST(CliProcess, ClosedStandardOutputIsNoReasonToEnd) {
    testkit::TempWorkDir work("cli-pipe");
    fs::create_directories("Downloads");
    make_clip("Downloads/Prompt1.mp4", false);
    make_clip("Downloads/Prompt2.mp4", false);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::string cli = CLIPMILL_CLI_PATH, merge = "merge";
    char* argv[] = {cli.data(), merge.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << (WIFSIGNALED(st) ? "killed by signal " + std::to_string(WTERMSIG(st)) : "exit " + std::to_string(WEXITSTATUS(st)));
    const std::string log = slurp("logs/app.log");
    EXPECT_TRUE(has(log, "[Ghép] ffmpeg")) << log;
    EXPECT_TRUE(has(log, "[Ghép] Xong: ")) << log;
}

// Ctrl+C or SIGTERM while ffmpeg re-encodes: ffmpeg is ended, the exit
// status tells the signal, and the earlier GhepVideo.mp4 is left untouched.
TEST(CliProcess, StoppedMergeEndsFfmpegAndKeepsTheEarlierOutput) {
    const fs::path clips = testkit::make_temp_dir("cli-slow-clips");
    make_clip(clips / "Prompt1.mp4", true);
    make_clip(clips / "Prompt2.mp4", true);
    for (int sig : {SIGINT, SIGTERM}) {
        testkit::TempWorkDir work("cli-merge-stop");
        fs::create_directories("Downloads");
        for (const char* name : {"Prompt1.mp4", "Prompt2.mp4"}) fs::copy_file(clips / name, fs::path("Downloads") / name);
        write_file("Downloads/GhepVideo.mp4", "an earlier merge");
        CliProcess cli({"merge"});
        ASSERT_GT(cli.pid(), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!has(cli.out_so_far(), "[Ghép/Fallback] ") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(has(cli.out_so_far(), "[Ghép/Fallback] ")) << cli.out_so_far();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(cli.pid(), sig), 0);
        const auto f = cli.wait();
        EXPECT_EQ(f.status, 128 + sig) << f.out << f.err;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
        EXPECT_EQ(slurp("Downloads/GhepVideo.mp4"), "an earlier merge");
        EXPECT_EQ(merge_leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(has(f.out, "[Ghép] Xong")) << f.out;
        const auto left = testkit::tagged_processes_after(std::chrono::seconds(5));
        EXPECT_TRUE(left.empty()) << testkit::describe(left);
    }
    fs::remove_all(clips);
}

// Two merges of one folder at once (a second terminal, a scheduler): each
// works on its own list and partial file, both end well, and the output is
// one whole merge.
TEST(CliProcess, TwoMergesSideBySideBothEndWell) {
    const fs::path clips = testkit::make_temp_dir("cli-side-clips");
    make_clip(clips / "Prompt1.mp4", true);
    make_clip(clips / "Prompt2.mp4", true);
    testkit::TempWorkDir work("cli-merge-twice");
    fs::create_directories("Downloads");
    for (const char* name : {"Prompt1.mp4", "Prompt2.mp4"}) fs::copy_file(clips / name, fs::path("Downloads") / name);
    CliProcess first({"merge"}, "first");
    CliProcess second({"merge"}, "second");
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    const auto a = first.wait();
    const auto b = second.wait();
    EXPECT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_NEAR(duration_of("Downloads/GhepVideo.mp4"), 24.0, 0.5);
    EXPECT_EQ(merge_leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists("Downloads/list.txt")) << "the list of the good merge is kept";
    fs::remove_all(clips);
}

namespace {

// The program's output as seen by a reader of its standard output.
struct Seen {
    int status = -1;
    std::string out;  // standard output (on a terminal: with standard error)
};

std::vector<char*> argv_of(std::vector<std::string>& argv_s) {
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Reads `fd` until the child `pid` has ended and its last bytes are in.
Seen read_until_exit(int fd, pid_t pid) {
    Seen seen;
    bool ended = false;
    for (int quiet_after_end = 0; quiet_after_end < 3;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                seen.out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (ended) break;  // EOF or EIO: every writer is gone
        } else if (ready > 0 && ended) {
            break;  // hang-up without data
        }
        if (!ended) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                ended = true;
                seen.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        } else {
            ++quiet_after_end;
        }
    }
    return seen;
}

// The program on a pseudo-terminal of 160 columns, standard output and
// standard error both on it, as in an interactive shell; `term` as its TERM
// when given.
Seen run_cli_on_terminal(const std::vector<std::string>& args, const char* term = nullptr) {
    std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_s);
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 160;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (term) ::setenv("TERM", term, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return {};
    Seen seen = read_until_exit(master, pid);
    ::close(master);
    return seen;
}

// The program with its standard output into a pipe (standard error to a file).
Seen run_cli_into_pipe(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_s);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    Seen seen = read_until_exit(fds[0], pid);
    ::close(fds[0]);
    return seen;
}

// What a terminal shows after `bytes`: the finished rows and the row the
// cursor is left on. It knows what the program may send to a terminal:
// carriage return, line feed and erase to the end of the row ("\x1b[K"); any
// other byte lands at the cursor, overwriting what stands there.
struct Screen {
    std::vector<std::string> rows;
    std::string last;
};

Screen render(const std::string& bytes) {
    Screen s;
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            s.rows.push_back(s.last);
            s.last.clear();
            col = 0;
        } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            s.last.resize(std::min(col, s.last.size()));
            i += 2;
        } else {
            if (col < s.last.size()) s.last[col] = c;
            else s.last.push_back(c);
            ++col;
        }
    }
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::regex STATUS_RE("[0-9]+/[0-9]+ xong · [0-9]+ lỗi · [0-9]+ đang tạo( · còn ~[0-9]+:[0-9]{2})?");

}  // namespace

// On a terminal the batch keeps one status line under the log, and every log
// line still gets a row of its own; into a pipe, or on a terminal that takes
// no escape sequences, there is no trace of it.
TEST(CliProcess, StatusLineOnATerminalOnlyAndNeverInALogRow) {
    enum class Out { Terminal, DumbTerminal, Pipe };
    for (const Out where : {Out::Terminal, Out::DumbTerminal, Out::Pipe}) {
        const bool terminal = where == Out::Terminal;
        SCOPED_TRACE(terminal ? "terminal" : where == Out::Pipe ? "pipe" : "TERM=dumb");
        testkit::TempWorkDir work("cli-status");
        sim::SimConfig cfg;
        cfg.generation_ms = 2500;
        sim::FlowSim flow_sim(cfg);
        fs::create_directories("uc_profiles/Varrow");
        write_file("p.txt", "status clip one\nstatus clip two\nstatus clip [fail]s\nstatus clip four\n");
        const std::vector<std::string> args = {"run", "p.txt", "--headless", "--no-gpu", "--flow-url",
                                               flow_sim.base_url()};
        const Seen seen = where == Out::Pipe ? run_cli_into_pipe(args)
                                             : run_cli_on_terminal(args, terminal ? "xterm" : "dumb");
        EXPECT_EQ(seen.status, 1) << seen.out;  // the [fail] prompt has no video
        EXPECT_TRUE(fs::exists("Downloads/Prompt4.mp4"));

        const std::vector<std::string> logged = lines_of(slurp("logs/app.log"));
        ASSERT_FALSE(logged.empty());
        std::smatch m;
        if (terminal) {
            ASSERT_TRUE(std::regex_search(seen.out, m, STATUS_RE)) << seen.out;
            // The last counts reach the screen even when they came within the
            // redraw gap of the ones before.
            EXPECT_TRUE(has(seen.out, "3/4 xong · 1 lỗi · 0 đang tạo")) << seen.out;
            // Every log line shows as a row of its own, in order, with nothing
            // of the status line in or between them; at the end the status
            // line is gone.
            const Screen screen = render(seen.out);
            EXPECT_EQ(screen.rows, logged) << seen.out;
            EXPECT_EQ(screen.last, "") << seen.out;
        } else if (where == Out::Pipe) {
            EXPECT_FALSE(std::regex_search(seen.out, m, STATUS_RE)) << seen.out;
            EXPECT_FALSE(has(seen.out, "\r"));
            EXPECT_FALSE(has(seen.out, "\x1b"));
            EXPECT_EQ(lines_of(seen.out), logged);
        } else {
            // The terminal itself ends each row with "\r\n"; nothing else of ours.
            EXPECT_FALSE(std::regex_search(seen.out, m, STATUS_RE)) << seen.out;
            EXPECT_FALSE(has(seen.out, "\x1b")) << seen.out;
            EXPECT_EQ(render(seen.out).rows, logged) << seen.out;
        }
    }
}

// Every text the status line was drawn with, in order.
std::vector<std::string> status_draws(const std::string& out) {
    std::vector<std::string> draws;
    const std::string clear = "\r\x1b[K";
    for (std::size_t at = out.find(clear); at != std::string::npos; at = out.find(clear, at + 1)) {
        const std::size_t from = at + clear.size();
        const std::size_t to = out.find_first_of("\r\n", from);
        const std::string text = out.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!text.empty()) draws.push_back(text);
    }
    return draws;
}

// The time left counts down on the status line while no prompt changes: the
// first prompt is measured at about 6 s, the sixth takes the freed slot, and
// for the next seconds the five generating ones report nothing.
TEST(CliProcess, StatusLineCountsDownBetweenReports) {
    testkit::TempWorkDir work("cli-countdown");
    sim::SimConfig cfg;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    std::string file = "countdown one [ms=6000]\n";
    for (int i = 2; i <= 6; ++i) file += "countdown " + std::to_string(i) + " [ms=20000]\n";
    write_file("p.txt", file);
    const Seen seen =
        run_cli_on_terminal({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()}, "xterm");
    EXPECT_EQ(seen.status, 0) << seen.out;
    std::set<std::string> lefts;
    const std::string counts = "1/6 xong · 0 lỗi · 5 đang tạo · còn ~";
    for (const std::string& d : status_draws(seen.out)) {
        if (d.rfind(counts, 0) == 0) lefts.insert(d.substr(counts.size()));
    }
    EXPECT_GE(lefts.size(), 3u) << seen.out;
}

// Flow blocks the account: the batch stops submitting, says so, and the
// process ends with its own status for a scheduler to act on.
TEST(CliProcess, BlockedAccountExitsThree) {
    testkit::TempWorkDir work("cli-block");
    sim::SimConfig cfg;
    cfg.generation_ms = 1500;
    cfg.block_after = 2;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    write_file("p.txt", "blocked one\nblocked two\nblocked three\nblocked four\n");
    const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_TRUE(has(f.out, "[Varrow] Flow đang chặn tài khoản (unusual traffic). Dừng lô để bảo vệ tài khoản.\n"))
        << f.out;
    EXPECT_EQ(flow_sim.state().submissions.size(), 2u);
    EXPECT_TRUE(fs::exists("Downloads/Prompt1.mp4"));
    EXPECT_FALSE(fs::exists("Downloads/Prompt3.mp4"));
}

// Flow's page shows no result card at all (as when it has changed): the
// account stops after four paid sends, and the process ends with its own
// status. The program's real card wait (20 s) runs here, four times.
TEST(CliProcess, APageWithoutCardsExitsFour) {
    testkit::TempWorkDir work("cli-nocards");
    sim::FlowSim flow_sim;
    fs::create_directories("uc_profiles/Varrow");
    write_file("p.txt", "lost one [nocard]\nlost two [nocard]\nlost three [nocard]\n");
    const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 4) << f.out << f.err;
    EXPECT_TRUE(has(f.out, "[Varrow] Flow không hiện kết quả sau 4 lần bấm Tạo liên tiếp — trang Flow có thể đã đổi. "
                           "Ngừng gửi để khỏi tốn thêm credit.\n"))
        << f.out;
    EXPECT_EQ(flow_sim.state().submissions.size(), 4u);
}

// Two accounts share the batch: each profile is its own account in Flow,
// every prompt is sent once and every video is the one of its prompt.
TEST(CliProcess, TwoProfilesMakeTheVideos) {
    testkit::TempWorkDir work("cli-profiles");
    sim::SimConfig cfg;
    cfg.generation_ms = 3000;
    cfg.max_concurrent_per_account = 5;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    fs::create_directories("uc_profiles/Second");
    std::string file;
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) {
        texts.push_back("two account clip " + std::to_string(i));
        file += texts.back() + "\n";
    }
    write_file("p.txt", file);
    const auto f = run_cli(
        {"run", "p.txt", "--profiles", "Varrow,Second", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string video = "Downloads/Prompt" + std::to_string(i + 1) + ".mp4";
        EXPECT_TRUE(slurp(video) == flow_sim.video_bytes_for_prompt(texts[i]).value_or("?")) << video;
    }
    const auto st = flow_sim.state();
    EXPECT_EQ(st.submissions.size(), 12u);
    ASSERT_EQ(st.accounts.size(), 2u) << f.out << f.err;
    for (const auto& [id, a] : st.accounts) EXPECT_GT(a.accepted, 0) << id << " unused";
    EXPECT_TRUE(has(f.out, "[Second] +Queued Prompt")) << f.out;
    EXPECT_TRUE(has(f.out, "[Varrow] +Queued Prompt")) << f.out;
    EXPECT_TRUE(has(f.out, "[Varrow+Second] Kết quả: 12 xong, 0 lỗi, 0 bỏ qua, 12 lần gửi.")) << f.out;
}

// A profile that cannot be an account is named in one Vietnamese line before
// any browser starts, with exit status 2.
TEST(CliProcess, BadProfilesAreNamedAndNothingStarts) {
    testkit::TempWorkDir work("cli-bad-profiles");
    fs::create_directories("uc_profiles/Varrow");
    write_file("uc_profiles/Loose", "a file, not a profile folder");
    write_file("p.txt", "a prompt\n");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"run", "p.txt", "--profiles", "Varrow,Nope"},
         "Chưa có profile Nope (uc_profiles/Nope). Chạy 'clipmill-cli login --profile Nope' trước."},
        {{"run", "p.txt", "--profiles", "Loose"},
         "Chưa có profile Loose (uc_profiles/Loose). Chạy 'clipmill-cli login --profile Loose' trước."},
        {{"run", "p.txt", "--profiles", "Varrow,my account"},
         "Tên profile không hợp lệ: \"my account\" (chỉ dùng chữ cái, chữ số, '-' và '_')."},
        {{"run", "p.txt", "--profiles", "Varrow,Tài"},
         "Tên profile không hợp lệ: \"Tài\" (chỉ dùng chữ cái, chữ số, '-' và '_')."},
        {{"login", "--profile", "a.b", "--flow-url", "http://127.0.0.1:9"},
         "Tên profile không hợp lệ: \"a.b\" (chỉ dùng chữ cái, chữ số, '-' và '_')."},
        {{"run", "p.txt", "--profiles", "Varrow,COM1"},
         "Tên profile không hợp lệ: \"COM1\" (Windows dành tên này cho thiết bị)."},
        {{"login", "--profile", "con", "--flow-url", "http://127.0.0.1:9"},
         "Tên profile không hợp lệ: \"con\" (Windows dành tên này cho thiết bị)."},
    };
    for (const Case& c : cases) {
        const auto f = run_cli(c.args);
        EXPECT_EQ(f.status, 2) << c.args.back();
        EXPECT_EQ(f.err, c.line + "\n") << c.args.back();
        EXPECT_EQ(f.out, "") << c.args.back();
    }
    EXPECT_FALSE(fs::exists("uc_profiles/Nope"));
    EXPECT_FALSE(fs::exists("uc_profiles/a.b"));
    EXPECT_FALSE(fs::exists("uc_profiles/con"));
    EXPECT_FALSE(fs::exists("logs/runs"));
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(2));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// A browser that cannot start is a batch without videos (1). A profile that
// another session holds changes nothing when another account made every
// video meanwhile (0); when some are missing it is a setup conflict (2).
TEST(CliProcess, BrowserStartProblemsAndTheirExitStatus) {
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    {
        testkit::TempWorkDir work("cli-no-chrome");
        fs::create_directories("uc_profiles/Varrow");
        write_file("p.txt", "no browser for this\n");
        ::setenv("CLIPMILL_CHROME", (work.path() / "no-chrome-here").c_str(), 1);
        const auto f = run_cli({"run", "p.txt", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
        ::unsetenv("CLIPMILL_CHROME");
        EXPECT_EQ(f.status, 1) << f.out << f.err;
        EXPECT_TRUE(has(f.err, "Lỗi: Không thể khởi chạy:\n")) << f.err;
        EXPECT_TRUE(has(f.out, "[Varrow] Lỗi khởi chạy: ")) << f.out;
    }
    {
        testkit::TempWorkDir work("cli-held-profile");
        fs::create_directories("uc_profiles/Varrow");
        fs::create_directories("uc_profiles/Second");
        write_file("p.txt", "held clip one\nheld clip two\n");
        const auto held = FileLock::try_acquire(work.path() / "uc_profiles" / "Varrow.lock");
        ASSERT_TRUE(held);
        const std::vector<std::string> args = {"run", "p.txt", "--profiles", "Varrow,Second", "--headless",
                                               "--no-gpu", "--flow-url", flow_sim.base_url()};
        auto f = run_cli(args);
        EXPECT_EQ(f.status, 0) << f.out << f.err;
        EXPECT_TRUE(has(f.out, "[Varrow] Lỗi khởi chạy: Profile Varrow đang được một phiên Clipmill khác dùng.\n"))
            << f.out;
        EXPECT_TRUE(fs::exists("Downloads/Prompt1.mp4") && fs::exists("Downloads/Prompt2.mp4")) << f.out;

        write_file("p.txt", "held clip one\nheld clip two\nheld clip that [fail]s\n");
        f = run_cli(args);
        EXPECT_EQ(f.status, 2) << f.out << f.err;
        EXPECT_FALSE(fs::exists("Downloads/Prompt3.mp4"));
    }
}

namespace {

std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// An X server of our own for the sign-in's visible browser; skipped where
// there is none. Ended by its process id.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const std::string xvfb = program_on_path("Xvfb");
        if (xvfb.empty()) return;
        for (int n = 100 + ::getpid() % 400, tries = 0; tries < 20 && pid_ <= 0; ++n, ++tries) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            std::vector<std::string> argv_s = {xvfb, ":" + std::to_string(n), "-screen", "0", "1280x800x24",
                                               "-nolisten", "tcp"};
            std::vector<char*> argv = argv_of(argv_s);
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&fa);
            if (rc != 0) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!fs::exists(socket) && std::chrono::steady_clock::now() < until) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (pid > 0 && fs::exists(socket)) {
                pid_ = pid;
                name_ = ":" + std::to_string(n);
            } else if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace

// The sign-in of a named profile makes that profile's folder (and no other),
// under its own tag; a second sign-in finds it there.
TEST(CliProcess, LoginSignsInTheNamedProfile) {
    testkit::TempWorkDir work("cli-login");
    sim::FlowSim flow_sim(sim::SimConfig{});
    {
        VirtualDisplay display;
        if (display.name().empty()) GTEST_SKIP() << "no X server for a visible browser";
        const char* old_display = std::getenv("DISPLAY");
        const std::string restore = old_display ? old_display : "";
        ::setenv("DISPLAY", display.name().c_str(), 1);

        const auto f = run_cli({"login", "--profile", "Second", "--flow-url", flow_sim.base_url()});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
        EXPECT_TRUE(has(f.out, "[Second] Mở trình duyệt để đăng nhập…\n")) << f.out;
        EXPECT_TRUE(has(f.out, "[Second] Hoàn tất đăng nhập.")) << f.out;
        EXPECT_TRUE(fs::is_directory("uc_profiles/Second"));
        EXPECT_FALSE(fs::exists("uc_profiles/Varrow"));
        EXPECT_EQ(flow_sim.state().accounts.size(), 1u) << "the sign-in browser reached Flow";

        // A profile that exists is not opened again unasked; the way to do so is named.
        const auto exists = run_cli({"login", "--profile", "Second", "--flow-url", flow_sim.base_url()});
        EXPECT_EQ(exists.status, 0);
        EXPECT_EQ(exists.out, "Profile Second đã có. Để đăng nhập lại: clipmill-cli login --profile Second --again\n");
        // Asked, it opens the sign-in browser on it once more (an expired session).
        const auto again =
            run_cli({"login", "--profile", "Second", "--again", "--flow-url", flow_sim.base_url()});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(has(again.out, "[Second] Mở trình duyệt để đăng nhập…\n")) << again.out;
        EXPECT_TRUE(has(again.out, "[Second] Hoàn tất đăng nhập.")) << again.out;
        if (old_display) ::setenv("DISPLAY", restore.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    // The sign-in's browser and driver are gone with the command (the X
    // server, ours too, with the block above).
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// A Flow address nobody answers is no sign-in to wait for: the command says
// so at once, in the browser's own words, and fails as a setup error rather
// than waiting out the sign-in's time limit; no browser is left behind.
TEST(CliProcess, LoginOnAnUnreachableFlowFailsAtOnce) {
    testkit::TempWorkDir work("cli-login-unreachable");
    testkit::PageServer gone;
    gone.start();
    const std::string flow_url = gone.url("");
    gone.stop();
    {
        VirtualDisplay display;
        if (display.name().empty()) GTEST_SKIP() << "no X server for a visible browser";
        const char* old_display = std::getenv("DISPLAY");
        const std::string restore = old_display ? old_display : "";
        ::setenv("DISPLAY", display.name().c_str(), 1);

        const auto t0 = std::chrono::steady_clock::now();
        const auto f = run_cli({"login", "--profile", "Second", "--flow-url", flow_url});
        EXPECT_EQ(f.status, 2) << f.out << f.err;
        // The driver's words come first on some starts ("unknown error: net::…").
        EXPECT_TRUE(std::regex_search(
            f.out, std::regex(R"((^|\n)\[Second\] Không mở được Flow: [^\n]*net::ERR_CONNECTION_REFUSED[^\n]*\n)")))
            << f.out;
        EXPECT_FALSE(has(f.out, "Hoàn tất đăng nhập")) << f.out;
        EXPECT_FALSE(has(f.out, "Lỗi chờ đăng nhập")) << f.out;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
        if (old_display) ::setenv("DISPLAY", restore.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// A video whose sidecar names another text is no video of this prompt: the
// run keeps it but does not call the batch a success.
TEST(CliProcess, AVideoOfAnotherPromptIsNoSuccess) {
    testkit::TempWorkDir work("cli-other-prompt");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    fs::create_directories("Downloads");
    write_file("Downloads/Prompt2.mp4", "a video made for another line");
    write_file("Downloads/Prompt2.json", R"({"index": 2, "prompt": "a line since moved down"})");
    write_file("p.txt", "own clip one\nown clip two\n");
    const std::vector<std::string> args = {"run", "p.txt", "--headless", "--no-gpu", "--flow-url",
                                           flow_sim.base_url()};
    auto f = run_cli(args);
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    EXPECT_TRUE(has(f.out, "[Varrow] BỎ QUA Prompt2 (đã có file, nhưng của prompt khác)")) << f.out;
    EXPECT_EQ(slurp("Downloads/Prompt2.mp4"), "a video made for another line");
    EXPECT_TRUE(fs::exists("Downloads/Prompt1.mp4"));

    // Its own sidecar (or none, as before sidecars were kept): a success.
    write_file("Downloads/Prompt2.json", R"({"index": 2, "prompt": "own clip two"})");
    f = run_cli(args);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    fs::remove("Downloads/Prompt2.json");
    f = run_cli(args);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_EQ(flow_sim.state().submissions.size(), 1u);
}

// Two command lines in one working folder, each on its own account: the
// second is refused at once and sends nothing, so no prompt is paid twice.
// The lock is the platform's file lock: a session killed outright leaves
// nothing that keeps the next one out.
TEST(CliProcess, OneSessionAtATimeInAWorkingFolder) {
    testkit::TempWorkDir work("cli-folder");
    sim::SimConfig cfg;
    cfg.generation_ms = 3000;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    fs::create_directories("uc_profiles/Second");
    write_file("p.txt", "folder clip one\nfolder clip two\nfolder clip three\nfolder clip four\n");
    const std::vector<std::string> common = {"--headless", "--no-gpu", "--flow-url", flow_sim.base_url()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    auto wait_for_out = [](CliProcess& p, const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!has(p.out_so_far(), text) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return has(p.out_so_far(), text);
    };
    const std::string refusal = "Thư mục " + work.path().string() + " đang được một phiên Clipmill khác dùng.\n";

    {
        CliProcess first(with({"run", "p.txt"}));
        ASSERT_TRUE(wait_for_out(first, "+Queued Prompt1")) << first.out_so_far();
        // Its own output files: the first one's stay where they are.
        std::string second_out, second_err;
        {
            const fs::path side = work.path() / "second";
            fs::create_directories(side);
            std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH};
            for (const auto& a : with({"run", "p.txt", "--profiles", "Second"})) argv_s.push_back(a);
            std::vector<char*> argv = argv_of(argv_s);
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            const std::string out = (side / "out").string(), err = (side / "err").string();
            posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pid_t pid = -1;
            ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&fa);
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2);
            second_out = slurp(side / "out");
            second_err = slurp(side / "err");
        }
        EXPECT_EQ(second_err, refusal);
        EXPECT_EQ(second_out, "");
        const auto f = first.wait();
        EXPECT_EQ(f.status, 0) << f.out << f.err;
    }
    const auto st = flow_sim.state();
    EXPECT_EQ(st.submissions.size(), 4u) << "every prompt sent once, by the first session";
    EXPECT_EQ(st.accounts.size(), 1u) << "the second account never reached Flow";

    // A session killed outright in the middle of its batch.
    fs::remove_all("Downloads");
    write_file("p.txt", "folder clip five\nfolder clip six\n");
    {
        CliProcess killed(with({"run", "p.txt"}));
        ASSERT_TRUE(wait_for_out(killed, "+Queued Prompt1")) << killed.out_so_far();
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
    }
    const auto next = run_cli(with({"run", "p.txt"}));
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(has(next.err, "đang được một phiên Clipmill khác dùng")) << next.err;
    EXPECT_TRUE(fs::exists("Downloads/Prompt2.mp4"));
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}

// A storyboard with five faults lists all five, one line each naming its
// row and column, and nothing starts: no browser, no send.
TEST(CliProcess, EveryFaultOfAStoryboardIsListedAndNothingIsSent) {
    testkit::TempWorkDir work("cli-storyboard-faults");
    sim::SimConfig cfg;
    cfg.page = sim::Page::Newer;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    write_file("shots.csv",
               "prompt;name;outputs;aspect;camera\n"
               "a quiet harbour;intro;5;16:9;\n"
               ";;;;\n"
               ";empty;1;;\n"
               "a windy hill;intro;;4:3;\n"
               "a red kite;con;;;\n");
    const auto f = run_cli({"run", "shots.csv", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(f.status, 2);
    for (const char* fault : {"shots.csv, cột 'camera'", "shots.csv, dòng 2, cột outputs: '5' không hợp lệ (1–4).",
                              "shots.csv, dòng 4, cột prompt: trống.", "shots.csv, dòng 5, cột aspect: '4:3'",
                              "shots.csv, dòng 5, cột name: 'intro' trùng với dòng 2.", "shots.csv, dòng 6, cột name: 'con'"}) {
        EXPECT_TRUE(has(f.err, fault)) << fault << "\n" << f.err;
    }
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_FALSE(fs::exists("Downloads/intro.mp4"));
}

// --plan prints each row and what the rest will cost, and sends nothing; a
// plan over the credit cap needs --yes before anything starts.
TEST(CliProcess, ThePlanComesBeforeAnySend) {
    testkit::TempWorkDir work("cli-plan");
    sim::SimConfig cfg;
    cfg.page = sim::Page::Newer;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    fs::create_directories("Downloads");
    write_file("shots.jsonl",
               "{\"prompt\": \"a quiet harbour\", \"name\": \"intro\", \"model\": \"Veo 3.1 - Lite\"}\n"
               "{\"prompt\": \"a windy hill\", \"outputs\": 2, \"aspect\": \"9:16\", \"duration\": 4}\n"
               "{\"prompt\": \"a fox\", \"model\": \"veo 3.1 quality\"}\n");
    write_file("Downloads/intro.mp4", "made before");
    const auto plan = run_cli({"run", "shots.jsonl", "--plan", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_TRUE(has(plan.out, "1. intro.mp4 · Veo 3.1 - Lite · đã có, bỏ qua")) << plan.out;
    EXPECT_TRUE(has(plan.out, "2. Prompt2.mp4 (+1) · 9:16 · x2 · 4s\n")) << plan.out;
    // Two Fast videos (2 × 20) and one Quality (100); intro is there already.
    EXPECT_TRUE(has(plan.out, "3 dòng, 4 video, dự kiến 140 credit; đã có 1 video.")) << plan.out;

    const auto capped = run_cli({"run", "shots.jsonl", "--headless", "--no-gpu", "--max-credits", "100",
                                 "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(capped.status, 2);
    EXPECT_TRUE(has(capped.err, "hơn 100 credit mà --max-credits cho phép")) << capped.err;
    EXPECT_TRUE(has(capped.err, "--yes")) << capped.err;
    EXPECT_TRUE(flow_sim.state().submissions.empty());
}
