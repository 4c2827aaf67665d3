// One prompt, one paid send at a time: regenerations asked for during a batch
// against the batch's own work, a batch that can take no more, the working
// folder held by another program, and a browser that dies in the middle of a
// submission. Real headless Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "flow_sim/flow_sim.hpp"
#include "forwarding_browser.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/regeneration.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Answer = runs::BatchRun::Regeneration;
using S = runs::PromptState;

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

std::vector<std::string> submitted_texts(const sim::FlowSim& s) {
    std::vector<std::string> out;
    for (const auto& sub : s.state().submissions) out.push_back(sub.prompt);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// One slot: while prompt 1 generates, a press on it is refused with a line;
// two presses on prompt 3, still waiting, leave one entry with the newest
// text, and the list's own prompt 3 is not sent besides. Three paid sends.
TEST(BatchHoldings, RegenerationsAgainstTheBatchsOwnWork) {
    testkit::TempWorkDir work("hold-regen");
    sim::SimConfig cfg;
    cfg.generation_ms = 3000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().max_inflight = 1;
    host.list.replace_all(testkit::items_of({"queue clip one", "queue clip two", "queue clip three"}));

    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    ASSERT_FALSE(batch.refusal());
    std::thread run([&] { batch.run(); });
    ASSERT_TRUE(wait_for_line(host, "[Varrow] +Queued Prompt1", std::chrono::seconds(90)));
    EXPECT_EQ(batch.request_regeneration(1, "queue clip one, again"), Answer::InFlight);
    EXPECT_EQ(batch.request_regeneration(3, "queue clip three, first edit"), Answer::Queued);
    EXPECT_EQ(batch.request_regeneration(3, "queue clip three, last edit"), Answer::Replaced);
    run.join();

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "Prompt1 đang được tạo; chờ xong rồi tạo lại."), npos);
    EXPECT_EQ(submitted_texts(flow_sim),
              (std::vector<std::string>{"queue clip one", "queue clip three, last edit", "queue clip two"}));
    EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / "Prompt1.mp4") ==
                flow_sim.video_bytes_for_prompt("queue clip one").value_or("?"));
    EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / "Prompt3.mp4") ==
                flow_sim.video_bytes_for_prompt("queue clip three, last edit").value_or("?"));
    EXPECT_EQ(host.states_of(3).back(), S::Done);
    EXPECT_FALSE(host.holdings().prompt_in_flight(1));
    EXPECT_EQ(host.holdings().running(runs::Use::Batch), 0);
}

// A blocked account takes no regeneration: with no other account the batch
// refuses it (the window then runs it on its own), and the prompt it gave
// back at the block is told as stopped when the batch ends, not dropped.
TEST(BatchHoldings, NoRegenerationIsDroppedWithoutAWord) {
    testkit::TempWorkDir work("hold-blocked");
    sim::SimConfig cfg;
    cfg.generation_ms = 800;
    cfg.block_after = 1;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"still generating at the block [ms=8000]", "sent into the block"}));

    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    std::thread run([&] { batch.run(); });
    ASSERT_TRUE(wait_for_line(host, "[Varrow] Flow đang chặn tài khoản", std::chrono::seconds(90)));
    // The account still follows prompt 1, which is on its page.
    EXPECT_EQ(batch.request_regeneration(2, "sent after the block"), Answer::NotTaken);
    run.join();

    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4")) << "followed to its end";
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Prompt2 chưa được gửi: lô đã kết thúc."), npos);
    EXPECT_EQ(host.states_of(2).back(), S::Stopped);
    EXPECT_EQ(flow_sim.state().submissions.size(), 1u);
    bool recorded = false;
    for (const auto& e : record_events("stopped")) recorded = recorded || e.value("index", 0) == 2;
    EXPECT_TRUE(recorded);
}

// Another program holds the working folder: neither a batch nor a
// regeneration starts a browser or sends anything, and each says why.
TEST(BatchHoldings, AnotherProgramsFolderIsLeftAlone) {
    testkit::TempWorkDir work("hold-folder");
    sim::FlowSim flow_sim;
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"never sent here"}));
    const auto other_program = FileLock::try_acquire(runs::folder_lock_path(fs::current_path()));
    ASSERT_TRUE(other_program);
    int starts = 0;
    runs::DriverFactory counting = [&](const fs::path& d, const std::optional<std::string>& p, bool h, bool g) {
        ++starts;
        return runs::default_driver_factory()(d, p, h, g);
    };
    const std::string line = "Thư mục " + fs::current_path().string() + " đang được một phiên Clipmill khác dùng.";

    runs::bootstrap(host, testkit::headless_settings(), counting);
    EXPECT_EQ(host.log.lines(), std::vector<std::string>{line});
    EXPECT_EQ(host.errors, std::vector<std::string>{"Lỗi: " + line});
    ASSERT_TRUE(host.summary());
    EXPECT_TRUE(host.summary()->folder_in_use);
    EXPECT_TRUE(host.finished);

    host.log.clear();
    runs::run_regeneration(host, 1, "never sent here", testkit::headless_settings(), counting);
    EXPECT_EQ(host.log.lines(), std::vector<std::string>{line});
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_EQ(host.holdings().running(runs::Use::Batch) + host.holdings().running(runs::Use::Regeneration), 0);
}

namespace {

// A browser that dies (is quit under the worker's feet) when it is asked to
// type a text holding `marker`.
class DiesWhileTyping : public testkit::ForwardingBrowser {
public:
    DiesWhileTyping(std::shared_ptr<webdriver::Browser> real, std::string marker)
        : ForwardingBrowser(std::move(real)), marker_(std::move(marker)) {}
    void send_keys(const webdriver::Element& e, const std::string& text) override {
        if (text.find(marker_) != std::string::npos) real().quit();
        ForwardingBrowser::send_keys(e, text);
    }

private:
    std::string marker_;
};

}  // namespace

// Two accounts; Varrow's browser dies in its first submission, the other
// account starts only once Varrow has taken that prompt. Killed while the
// prompt was typed, it goes back and the other account makes it; killed
// after Create, it may be paid: it is recorded as stopped, never sent again.
TEST(BatchHoldings, ABrowserThatDiesInASubmissionLosesNoPrompt) {
    struct Case {
        const char* name;
        std::string doomed;
        bool pressed;
    };
    const Case cases[] = {
        {"while typing", "the browser dies while typing this", false},
        {"after Create", "the browser dies after this Create [late=15000]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("hold-dies");
        sim::SimConfig cfg;
        cfg.generation_ms = 800;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().card_appear = runs::Secs(25);
        const std::string other = "made by the other account";
        host.list.replace_all(testkit::items_of({c.doomed, other}));
        auto settings = testkit::headless_settings();
        settings.profiles = {"Varrow", "Second"};
        fs::create_directories(profile_dir_for("Second"));

        const auto real_factory = runs::default_driver_factory();
        std::mutex m;
        std::shared_ptr<webdriver::Browser> varrow;
        runs::DriverFactory factory = [&](const fs::path& dir, const std::optional<std::string>& proxy, bool headless,
                                          bool gpu) -> std::shared_ptr<webdriver::Browser> {
            if (dir.filename() == "Second") {
                // Starts once Varrow has taken the doomed prompt.
                wait_for_line(host, "[Varrow] Gửi prompt 1/2", std::chrono::seconds(120));
                return real_factory(dir, proxy, headless, gpu);
            }
            auto b = std::make_shared<DiesWhileTyping>(real_factory(dir, proxy, headless, gpu),
                                                       c.pressed ? std::string("\x01never") : c.doomed);
            std::lock_guard hold(m);
            varrow = b;
            return b;
        };
        std::thread run([&] { runs::bootstrap(host, settings, factory); });
        if (c.pressed) {
            // Its card shows 15 s after Create; the browser dies in that wait.
            const bool clicked = wait_for_line(host, "[Varrow] Click 'Tạo'.", std::chrono::seconds(120));
            EXPECT_TRUE(clicked);
            std::lock_guard hold(m);
            if (varrow) varrow->quit();
        }
        run.join();

        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, "[Varrow] Trình duyệt đã ngừng: "), npos);
        std::size_t doomed_sends = 0;
        for (const auto& s : flow_sim.state().submissions) doomed_sends += s.prompt == c.doomed;
        EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / "Prompt2.mp4") ==
                    flow_sim.video_bytes_for_prompt(other).value_or("?"));
        if (c.pressed) {
            EXPECT_EQ(doomed_sends, 1u) << "sent once, never again";
            EXPECT_EQ(host.states_of(1).back(), S::Stopped);
            EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
            bool recorded = false;
            for (const auto& e : record_events("stopped"))
                recorded = recorded || (e.value("index", 0) == 1 && e.value("who", "") == "Varrow");
            EXPECT_TRUE(recorded);
        } else {
            EXPECT_EQ(doomed_sends, 1u) << "the other account sent it";
            EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / "Prompt1.mp4") ==
                        flow_sim.video_bytes_for_prompt(c.doomed).value_or("?"));
            const auto states = host.states_of(1);
            EXPECT_EQ(states.front(), S::Submitting);
            EXPECT_EQ(states.back(), S::Done);
            EXPECT_NE(std::find(states.begin(), states.end(), S::Waiting), states.end()) << "given back";
        }
        EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
    }
}
