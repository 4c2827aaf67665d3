// The batch run against what goes wrong on a user's machine: a download that
// stalls, a Downloads folder that cannot be written, a browser or driver that
// dies, a stop in the middle of a download. Real headless Chromium against
// the Flow simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "flow_sim/flow_sim.hpp"
#include "forwarding_browser.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_room.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t npos = std::string::npos;

bool wait_for_line(testkit::RunTestHost& host, const std::string& start, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (host.log.starting_with(start).empty()) {
        if (Clock::now() > until || host.finished) return !host.log.starting_with(start).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

long parent_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The driver of this test's run, or Chrome's main process (the driver's child).
long victim_pid(bool driver) {
    long driver_pid = 0;
    const auto ps = testkit::tagged_processes();
    for (const auto& p : ps) {
        if (p.name.find("chromedriver") != npos) driver_pid = p.pid;
    }
    if (driver || driver_pid == 0) return driver_pid;
    for (const auto& p : ps) {
        if (p.pid != driver_pid && parent_of(p.pid) == driver_pid) return p.pid;
    }
    return 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every account's browser, watched: the first one to type a prompt holding
// `trigger` is the test's victim, and its typing takes `hold` first.
// With `lose_at_press`, the victim's browser goes right after its press on
// Create reached the page, before the click's answer came back.
struct TypingWatch {
    std::string trigger;
    std::chrono::milliseconds hold{0};
    bool lose_at_press = false;
    std::atomic<webdriver::Browser*> victim{nullptr};
};

class WatchedBrowser : public testkit::ForwardingBrowser {
public:
    WatchedBrowser(std::shared_ptr<webdriver::Browser> real, TypingWatch& watch)
        : ForwardingBrowser(std::move(real)), watch_(watch) {}
    void send_keys(const webdriver::Element& e, const std::string& text) override {
        webdriver::Browser* none = nullptr;
        if (text.find(watch_.trigger) != npos && watch_.victim.compare_exchange_strong(none, this)) {
            std::this_thread::sleep_for(watch_.hold);
        }
        ForwardingBrowser::send_keys(e, text);
    }
    nlohmann::json execute(const std::string& script, const std::vector<nlohmann::json>& args) override {
        const bool press = watch_.lose_at_press && watch_.victim.load() == this &&
                           script == "arguments[0].click();" &&
                           real().text(webdriver::element_from_json(args.at(0))) == "Tạo";
        auto result = ForwardingBrowser::execute(script, args);
        if (press) {
            real().quit();
            throw webdriver::BrowserError(webdriver::SESSION_LOST, "the browser went during the press");
        }
        return result;
    }

private:
    TypingWatch& watch_;
};

runs::DriverFactory watched_factory(TypingWatch& watch) {
    return [&watch, real = runs::default_driver_factory()](const fs::path& d, const std::optional<std::string>& p,
                                                           bool h, bool g) -> std::shared_ptr<webdriver::Browser> {
        return std::make_shared<WatchedBrowser>(real(d, p, h, g), watch);
    };
}

runs::RunSettings two_accounts() {
    auto settings = testkit::headless_settings();
    settings.profiles = {"Varrow", "Second"};
    fs::create_directories(profile_dir_for("Second"));
    return settings;
}

std::size_t sends_of(const sim::FlowSim& s, const std::string& text) {
    std::size_t n = 0;
    for (const auto& sub : s.state().submissions) n += sub.prompt == text;
    return n;
}

bool eventually(const std::function<bool()>& test, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!test()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

// A browser that dies while its account types a prompt: Create was not
// pressed, so the prompt goes back to the queue and the other account makes
// it, once.
TEST(BatchFaults, BrowserLostWhileTypingLeavesThePromptToTheOtherAccount) {
    testkit::TempWorkDir work("faults-typing");
    sim::SimConfig cfg;
    cfg.generation_ms = 1000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"typed slowly, then lost", "second of three", "third of three"};
    host.list.replace_all(testkit::items_of(texts));
    TypingWatch watch{"typed slowly", std::chrono::milliseconds(3000)};

    std::thread run([&] { runs::bootstrap(host, two_accounts(), watched_factory(watch)); });
    const bool typing = eventually([&] { return watch.victim.load() != nullptr; }, std::chrono::seconds(90));
    if (typing) watch.victim.load()->quit();
    run.join();
    ASSERT_TRUE(typing);

    for (int i = 1; i <= 3; ++i) {
        const auto served = flow_sim.video_bytes_for_prompt(texts[static_cast<std::size_t>(i - 1)]);
        EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")) ==
                    served.value_or("?"))
            << i;
    }
    EXPECT_EQ(sends_of(flow_sim, texts[0]), 1u);
    using S = runs::PromptState;
    const auto states = host.states_of(1);
    EXPECT_EQ(states.back(), S::Done);
    EXPECT_NE(std::find(states.begin(), states.end(), S::Waiting), states.end()) << "it was put back";
    EXPECT_NE(find_line(host.log.lines(), "] Trình duyệt đã ngừng: "), npos);
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A browser that dies once Create was pressed, while its account waits for
// the card or during the press itself: Flow may have taken (and charged) the
// prompt, so it is recorded as stopped and never sent again; the other
// account makes the rest.
TEST(BatchFaults, BrowserLostAfterCreateStopsThePromptWithoutASecondSend) {
    for (const bool at_press : {false, true}) {
        SCOPED_TRACE(at_press ? "lost during the press" : "lost while waiting for the card");
        testkit::TempWorkDir work("faults-after-create");
        sim::SimConfig cfg;
        cfg.generation_ms = 1000;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().card_appear = runs::Secs(30);
        const std::string late = "a card that comes late [late=15000]";
        host.list.replace_all(testkit::items_of({late, "second of three", "third of three"}));
        TypingWatch watch{"comes late"};
        watch.lose_at_press = at_press;

        std::thread run([&] { runs::bootstrap(host, two_accounts(), watched_factory(watch)); });
        const bool sent = eventually([&] { return sends_of(flow_sim, late) == 1; }, std::chrono::seconds(90));
        if (sent && !at_press) watch.victim.load()->quit();
        run.join();
        ASSERT_TRUE(sent);

        EXPECT_EQ(sends_of(flow_sim, late), 1u) << "a prompt that may be paid is not sent again";
        EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
        EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt3.mp4"));
        EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
        EXPECT_EQ(host.states_of(1).back(), runs::PromptState::Stopped);
        bool recorded = false;
        for (const auto& f : fs::directory_iterator(fs::path("logs") / "runs")) {
            std::ifstream in(f.path());
            for (std::string line; std::getline(in, line);) {
                const auto j = nlohmann::json::parse(line);
                recorded = recorded || (j.value("event", "") == "stopped" && j.value("index", 0) == 1 &&
                                        j.value("after_create", false));
            }
        }
        EXPECT_TRUE(recorded);
        EXPECT_NE(find_line(host.log.lines(), "Prompt1: trình duyệt ngừng sau khi bấm 'Tạo'; không gửi lại"), npos);
    }
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// One download that stalls holds up nothing: the other prompts are submitted
// and downloaded meanwhile. A stop then ends the stalled download, removes its
// partial file, and the run says it was stopped, not finished.
TEST(BatchFaults, StalledDownloadHoldsUpNothingAndAStopCleansUp) {
    testkit::TempWorkDir work("faults-stall");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    cfg.stall_ms = 0;  // until the simulator stops
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"a stalling [stall] download", "second clip", "third clip"}));

    std::thread run([&] { runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory()); });
    const bool third = wait_for_line(host, "[Varrow] Tải xong: Prompt3.mp4", std::chrono::seconds(60));
    EXPECT_TRUE(third) << "the stalled download held up the batch";
    // Its partial file carries this process's id: no other program writes into it.
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / ("Prompt1.mp4." + std::to_string(::getpid()) + ".part")))
        << "the stalled download is under way";
    host.close();
    run.join();

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Đã dừng lô."), npos);
    EXPECT_EQ(find_line(lines, "[Varrow] Hoàn tất lô prompts."), npos);
    EXPECT_EQ(names_in(DOWNLOADS_DIR()), (std::vector<std::string>{"Prompt2.json", "Prompt2.mp4", "Prompt3.json",
                                                                   "Prompt3.mp4"}));
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->stopped);
    EXPECT_EQ(summary->done, 2);
    EXPECT_EQ(host.states_of(1).back(), runs::PromptState::Stopped);
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A Downloads that cannot be written is told before a single paid submission.
TEST(BatchFaults, UnwritableDownloadsSubmitsNothing) {
    testkit::TempWorkDir work("faults-downloads");
    sim::SimConfig cfg;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"never sent"}));
    fs::remove_all(DOWNLOADS_DIR());
    std::ofstream(DOWNLOADS_DIR()).put('x');  // a file where the folder should be

    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto lines = host.log.lines();
    const auto line = find_line(lines, "[Varrow] Không ghi được vào thư mục Downloads: ");
    ASSERT_NE(line, npos);
    EXPECT_NE(lines[line].find(". Dừng lô; chưa gửi prompt nào."), npos) << lines[line];
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 0 xong, 0 lỗi, 0 bỏ qua, 0 lần gửi.");
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(host.busy_calls(), std::vector<bool>{false});
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// What a video address gives besides a video, with a success status and a
// whole transfer (an HTML page, a poster image, a file cut where it was
// stored): a failed download, tried again under the download rules, never
// the prompt's video.
TEST(BatchFaults, ABodyThatIsNoVideoIsAFailedDownloadNeverKept) {
    testkit::TempWorkDir work("faults-not-video");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().download_retry_first = runs::Secs(0.2);
    host.timings_mut().download_retry_second = runs::Secs(0.3);
    host.list.replace_all(
        testkit::items_of({"a page [html]", "a poster [image]", "a cut file [truncated]", "a whole clip"}));

    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    EXPECT_EQ(names_in(DOWNLOADS_DIR()), (std::vector<std::string>{"Prompt4.json", "Prompt4.mp4"}));
    const auto st = flow_sim.state();
    ASSERT_EQ(st.submissions.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(st.submissions[i].prompt);
        EXPECT_EQ(st.videos.at(st.submissions[i].video_id).full_downloads, 3) << "three tries, as for any failure that may pass";
        EXPECT_EQ(host.states_of(i + 1).back(), runs::PromptState::Failed);
        EXPECT_EQ(host.log.starting_with("[Varrow] Tải lại Prompt" + std::to_string(i + 1) + " sau ").size(), 2u);
    }
    EXPECT_EQ(host.states_of(4).back(), runs::PromptState::Done);
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->done, 1);
    EXPECT_EQ(summary->failed, 3);
}

// A crash can leave a video's name on a file whose bytes never reached the
// disk. A resumed run makes such a prompt again and skips the whole ones.
TEST(BatchFaults, AResumeMakesAgainAVideoThatIsNotItsSidecarsSize) {
    testkit::TempWorkDir work("faults-resume");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"left empty by a crash", "whole from before"}));
    ensure_dir(DOWNLOADS_DIR());
    const std::string clip = sim::clip_bytes(1);
    for (int i : {1, 2}) {
        const std::string video = u8string(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4"));
        std::ofstream(u8path(video), std::ios::binary) << (i == 1 ? std::string() : clip);
        runs::Sidecar side;
        side.index = i;
        side.prompt = i == 1 ? "left empty by a crash" : "whole from before";
        side.bytes = static_cast<std::int64_t>(clip.size());
        runs::write_sidecar(video, side);
    }

    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    ASSERT_EQ(st.submissions.size(), 1u);
    EXPECT_EQ(st.submissions[0].prompt, "left empty by a crash");
    EXPECT_EQ(host.log.starting_with("[Varrow] Prompt1.mp4 rỗng (0 byte): tệp ghi dở hoặc hỏng, tạo lại.").size(), 1u);
    EXPECT_EQ(host.log.starting_with("[Varrow] BỎ QUA Prompt2").size(), 1u);
    EXPECT_EQ(fs::file_size(DOWNLOADS_DIR() / "Prompt1.mp4"), flow_sim.video_bytes_for(st.submissions[0].video_id).size());
    EXPECT_EQ(host.states_of(1).back(), runs::PromptState::Done);
}

#if defined(__linux__)
// A batch over three accounts in which only one worker thread can be made,
// the first starting its browser slowly: 0 when the batch ends and tells the
// error, having waited for that worker.
int batch_with_room_for_one_worker() {
    testkit::TempWorkDir work("faults-threads");
    // No browser ever starts, so no page is ever asked for.
    testkit::RunTestHost host(flow::FlowSite{"http://127.0.0.1:9", "accounts.example.invalid"});
    host.list.replace_all(testkit::items_of({"never sent"}));
    auto settings = testkit::headless_settings();
    settings.profiles = {"A", "B", "C"};
    std::atomic<int> starts{0};
    runs::DriverFactory slow_failing_start = [&](const fs::path&, const std::optional<std::string>&, bool,
                                                 bool) -> std::shared_ptr<webdriver::Browser> {
        ++starts;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        throw std::runtime_error("no browser here");
    };
    runs::BatchRun batch(host, settings, slow_failing_start);
    // From here on one more thread fits.
    if (!testkit::leave_room_for_threads(1)) return 5;
    batch.run();
    const bool told = !host.log.starting_with("[A+B+C] Lỗi lô: ").empty();
    return told && starts.load() == 1 && host.finished ? 0 : 4;
}

// The second worker's thread cannot be made: the first (already starting its
// browser) is waited for and the error is told, where the whole program
// used to end on the spot with browsers open.
TEST(BatchRunDeathTest, AWorkerThreadThatCannotBeMadeEndsTheBatchNotTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(batch_with_room_for_one_worker()), ::testing::ExitedWithCode(0), "");
}
#endif

#if !defined(_WIN32)
// A disk that refuses the video (here the file-size limit, which makes every
// write past it fail as a full disk does) stops further submissions; the
// prompts already submitted are still tried.
TEST(BatchFaults, FullDiskStopsFurtherSubmissions) {
    testkit::TempWorkDir work("faults-full");
    sim::SimConfig cfg;
    cfg.generation_ms = 2500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().max_inflight = 1;
    host.list.replace_all(testkit::items_of({"first of three", "second of three", "third of three"}));

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    std::thread run([&] { runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory()); });
    // The browser runs by now with the limit it started with; only what this
    // process writes from here on meets the small limit.
    ASSERT_TRUE(wait_for_line(host, "[Varrow] +Queued Prompt1", std::chrono::seconds(60)));
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    run.join();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    const auto lines = host.log.lines();
    const auto full = find_line(lines, "[Varrow] Không ghi được video vào Downloads (");
    ASSERT_NE(full, npos);
    EXPECT_NE(lines[full].find("). Ngừng gửi prompt mới; các prompt đang tạo vẫn được thử tải."), npos);
    EXPECT_EQ(find_line(lines, "[Varrow] Gửi prompt 3/3"), npos) << "no submission after the disk was full";
    EXPECT_EQ(find_line(lines, "Tải lại Prompt1"), npos) << "a full disk is not worth retrying";
    EXPECT_TRUE(names_in(DOWNLOADS_DIR()).empty()) << "no partial file left";
}
#endif

#if defined(__linux__)
// A browser or driver that dies mid-run is noticed within seconds; the run
// ends with one line that says so instead of waiting out its limits.
TEST(BatchFaults, DeadBrowserOrDriverEndsTheRunQuickly) {
    for (const char* victim : {"chromedriver", "chrome"}) {
        SCOPED_TRACE(victim);
        testkit::TempWorkDir work("faults-gone");
        sim::SimConfig cfg;
        cfg.generation_ms = 60000;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of({"never finishes one", "never finishes two"}));

        std::thread run([&] { runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory()); });
        ASSERT_TRUE(wait_for_line(host, "[Varrow] +Queued Prompt2", std::chrono::seconds(60)));
        const long pid = victim_pid(std::string(victim) == "chromedriver");
        ASSERT_NE(pid, 0) << testkit::describe(testkit::tagged_processes());
        const auto killed_at = Clock::now();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        run.join();
        const auto took = Clock::now() - killed_at;

        EXPECT_LT(took, std::chrono::seconds(15));
        const auto lines = host.log.lines();
        const auto gone = find_line(lines, "[Varrow] Trình duyệt đã ngừng: ");
        ASSERT_NE(gone, npos);
        EXPECT_NE(lines[gone].find(". Dừng lô; chạy lại để tiếp tục."), npos) << lines[gone];
        EXPECT_EQ(find_line(lines, "[Varrow] Hoàn tất lô prompts."), npos);
        const auto summary = host.summary();
        ASSERT_TRUE(summary);
        EXPECT_TRUE(summary->browser_gone);
        EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
    }
}
#endif
