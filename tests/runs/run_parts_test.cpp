// The run engines' parts that need no browser: labels, the batch's progress
// line, the pacing after refusals, the sorting of Flow's notices, the shared
// queue, the run record and the sidecars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "runs/batch_progress.hpp"
#include "runs/download_pool.hpp"
#include "runs/pacing.hpp"
#include "runs/prompt_status.hpp"
#include "flow/site_loader.hpp"
#include "runs/refusal.hpp"
#include "runs/run_record.hpp"
#include "runs/sidecar.hpp"
#include "runs/work_queue.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_room.hpp"

using namespace clipmill;
using namespace clipmill::runs;
using Clock = std::chrono::steady_clock;

TEST(PromptStatusLabel, ShortVietnameseLabels) {
    const auto now = Clock::now();
    PromptStatus s;
    const struct {
        PromptState state;
        FailReason reason;
        // A total of -1 means the size is unknown, and the label then shows the amount received:
        // 2048 bytes become 2 KB, while 630 of 1000 become 63%.
        std::int64_t bytes, total;
        int secs;
        bool regen;
        const char* label;
    } cases[] = {
        {PromptState::Waiting, FailReason::None, 0, -1, 0, false, "Đang chờ"},
        {PromptState::Waiting, FailReason::None, 0, -1, 0, true, "Chờ tạo lại"},
        {PromptState::Generating, FailReason::None, 0, -1, 42, false, "Đang tạo 0:42"},
        {PromptState::Generating, FailReason::None, 0, -1, 125, true, "Tạo lại 2:05"},
        {PromptState::Downloading, FailReason::None, 630, 1000, 0, false, "Đang tải 63%"},
        {PromptState::Downloading, FailReason::None, 2048, -1, 0, false, "Đang tải 2 KB"},
        {PromptState::Done, FailReason::None, 0, -1, 0, false, "Xong"},
        {PromptState::Failed, FailReason::NotReady, 0, -1, 0, false, "Lỗi: không sẵn sàng"},
        {PromptState::SkippedOtherPrompt, FailReason::None, 0, -1, 0, false, "Khác prompt"},
    };
    for (const auto& c : cases) {
        s.state = c.state;
        s.reason = c.reason;
        s.bytes = c.bytes;
        s.total = c.total;
        s.regeneration = c.regen;
        // The same now sets since and is passed to status_label, so the elapsed time is exact
        // however slowly the test runs: 125 seconds back gives 2:05.
        s.since = now - std::chrono::seconds(c.secs);
        EXPECT_EQ(status_label(s, now), c.label);
    }
    EXPECT_EQ(status_tone(PromptState::Failed), Tone::Bad);
    EXPECT_EQ(status_tone(PromptState::Done), Tone::Good);
    EXPECT_EQ(status_tone(PromptState::Generating), Tone::Busy);
}

// In the row with the lowered cap the five prompts need 90, 80, 70, 60 and 50 seconds more. With
// three slots allowed, a place first opens when only two still run, at 70 seconds, then at 80 and
// 90, so the last of the three waiting ends at 190.
TEST(TimeLeft, RoundsOverTheWorkingSlotsLessWhatRunningPromptsSpent) {
    const struct {
        const char* what;
        double per_prompt;
        int slot_count;
        std::vector<double> in_slots, fetching;
        std::size_t waiting;
        long long left;
    } cases[] = {
        {"the tail: what the longest-running prompt still needs", 100, 10, {30, 90}, {}, 0, 70},
        {"full slots, then one more round", 100, 5, {40, 40, 40, 40, 40}, {}, 4, 160},
        {"waiting prompts in whole rounds", 100, 5, {}, {}, 10, 200},
        {"a started round counts whole", 100, 5, {}, {}, 11, 300},
        {"the slot that frees first takes the next", 100, 2, {90, 10}, {}, 1, 110},
        {"a cap lowered below what is in flight", 100, 3, {10, 20, 30, 40, 50}, {}, 3, 190},
        {"no slot working: the waiting are not reached", 100, 0, {20}, {}, 5, 80},
        {"nothing at all", 100, 0, {}, {}, 0, 0},
        {"downloads hold no slot", 100, 1, {}, {95}, 1, 100},
        {"a download past the measure", 100, 1, {}, {130}, 0, 0},
        {"a prompt past the measure", 100, 2, {150, 0}, {}, 0, 100},
        {"a part of a second counts as one", 10.2, 1, {}, {}, 1, 11},
    };
    for (const auto& c : cases) {
        PaceFacts f;
        f.per_prompt = c.per_prompt;
        f.slot_count = c.slot_count;
        f.in_slots = c.in_slots;
        f.fetching = c.fetching;
        f.waiting = c.waiting;
        // The result counts whole seconds and never goes below zero here: 10.2 rounds up to 11,
        // and a download at 130 of 100 gives 0, not minus 30.
        EXPECT_EQ(time_left(f).count(), c.left) << c.what;
    }
}

namespace {

PromptStatus report(int idx, PromptState state, Clock::time_point since = {}) {
    PromptStatus x;
    x.index = idx;
    x.state = state;
    x.since = since;
    return x;
}

}  // namespace

TEST(BatchProgressLine, CountsAndATimeLeftThatMovesWithTheClock) {
    using std::chrono::seconds;
    BatchProgress p;
    p.start(12, 10);  // two accounts planned
    const auto t0 = Clock::now();
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0)), "0/12 xong · 0 lỗi · 0 đang tạo");
    // The estimate must use these five slots, not the ten planned: with ten, the three waiting
    // prompts later on would start at once and the line would say 1:40 instead of 3:20.
    p.set_slots("Varrow", 5);  // the second account never started
    p.update(report(1, PromptState::Skipped), t0);
    p.update(report(2, PromptState::Submitting), t0);
    p.update(report(3, PromptState::Submitting), t0);
    p.update(report(2, PromptState::Generating, t0 + seconds(2)), t0 + seconds(2));
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(2))), "1/12 xong · 0 lỗi · 2 đang tạo");
    // Measured from its acceptance: 100 s.
    p.update(report(2, PromptState::Downloading, t0 + seconds(2)), t0 + seconds(95));
    p.update(report(2, PromptState::Done), t0 + seconds(102));
    p.update(report(3, PromptState::Failed), t0 + seconds(102));
    for (int i = 4; i <= 8; ++i) p.update(report(i, PromptState::Generating, t0 + seconds(102)), t0 + seconds(102));
    // Started at 20 s, it has spent 82 of the 100 seconds, so its remaining 18 do not set the end.
    // Prompts 10 to 12 have sent no report and are the three waiting.
    p.update(report(9, PromptState::Downloading, t0 + seconds(20)), t0 + seconds(102));
    // 5 generating (the one downloading is not), 3 waiting: after the five
    // slots free at 100 s, one more round of 100 s.
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(102))), "2/12 xong · 1 lỗi · 5 đang tạo · còn ~3:20");
    // Without a report the estimate still moves on.
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(132))), "2/12 xong · 1 lỗi · 5 đang tạo · còn ~2:50");
    // Flow's limit lowered the cap to 4: the three waiting still fit in one round.
    p.set_slots("Varrow", 4);
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(132))), "2/12 xong · 1 lỗi · 5 đang tạo · còn ~2:50");
    // Lowered to 2: the five in flight end at 70 s, then two rounds.
    p.set_slots("Varrow", 2);
    // Two slots take two of the waiting at 70 s and the third at 170 s, which ends at 270 s, or
    // 4:30.
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(132))), "2/12 xong · 1 lỗi · 5 đang tạo · còn ~4:30");
    // A prompt sent back to the queue waits again; its queue time is not measured.
    p.update(report(4, PromptState::Waiting), t0 + seconds(140));
    // The measure starts anew here: from 400 to 500 s is 100 s, while counting from the first
    // start at 102 s would give 398.
    p.update(report(4, PromptState::Submitting), t0 + seconds(400));
    p.update(report(4, PromptState::Generating), t0 + seconds(400));
    p.update(report(4, PromptState::Done), t0 + seconds(500));
    p.set_slots("Varrow", 0);
    // Still 100 s a prompt; with no slot working only the prompts in flight
    // count, and they are long past it.
    EXPECT_EQ(BatchProgress::line(p.snapshot(t0 + seconds(500))), "3/12 xong · 1 lỗi · 4 đang tạo · còn ~0:00");
}

TEST(Pacing, CapFollowsRefusalsAndClimbsBackOneByOne) {
    // A jitter fixed at 1.0 leaves the waits unscaled, so they can be compared exactly: 5 seconds
    // at first, doubled at each refusal, at most 120.
    Pacing p(5, Secs(5), Secs(120), [] { return 1.0; });
    EXPECT_EQ(p.cap(), 5);
    EXPECT_DOUBLE_EQ(p.on_refused(3).count(), 5.0);
    EXPECT_EQ(p.cap(), 3);
    EXPECT_DOUBLE_EQ(p.on_refused(0).count(), 10.0);
    EXPECT_EQ(p.cap(), 1) << "never below one";
    // After 10 the wait doubles to 20, 40 and 80; the next would be 160 and is held at 120.
    for (double want : {20.0, 40.0, 80.0, 120.0, 120.0}) EXPECT_DOUBLE_EQ(p.on_refused(1).count(), want);
    p.on_accepted();
    EXPECT_DOUBLE_EQ(p.on_refused(1).count(), 5.0) << "an accepted submission starts the waits over";
    // The refusal just before left the cap at one, so it takes four completions, each adding one,
    // to get back to five.
    for (int want : {2, 3, 4, 5}) {
        EXPECT_TRUE(p.on_completed());
        EXPECT_EQ(p.cap(), want);
    }
    EXPECT_FALSE(p.on_completed());
    for (int i = 0; i < 200; ++i) {
        const double j = random_jitter();
        ASSERT_TRUE(j >= 0.8 && j <= 1.2) << j;
    }
}

// The first Limit row and the first Block row both end by asking to try again later, so that
// phrase alone must not decide the kind. The row in capitals shows that letter case must not
// matter either, accented Vietnamese letters included.
TEST(Refusal, SortsFlowsNotices) {
    const struct {
        const char* text;
        RefusalKind kind;
    } cases[] = {
        {"You can only generate 5 videos at a time. Please try again later.", RefusalKind::Limit},
        {"You're generating too quickly", RefusalKind::Limit},
        {"Bạn chỉ có thể tạo 5 video cùng lúc. Vui lòng thử lại sau.", RefusalKind::Limit},
        {"BẠN ĐANG TẠO QUÁ NHANH", RefusalKind::Limit},
        {"Đã đạt số lượng tối đa", RefusalKind::Limit},
        {"Our systems have detected unusual traffic. Please try again later.", RefusalKind::Block},
        {"Phát hiện lưu lượng bất thường", RefusalKind::Block},
        {"Video generated", RefusalKind::None},
        {"", RefusalKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_text(*flow::builtin_page(), c.text), c.kind) << c.text;

    PageSignals before;
    before.alerts = {"You're generating too quickly"};
    // The copy starts with the one old alert. What counts is how often a text appears: one before
    // and one now is nothing new, one before and two now is a new refusal.
    PageSignals now = before;
    EXPECT_EQ(classify_refusal(*flow::builtin_page(), now, before), RefusalKind::None) << "a toast already shown is not a new refusal";
    now.alerts.push_back("You're generating too quickly");
    EXPECT_EQ(classify_refusal(*flow::builtin_page(), now, before), RefusalKind::Limit) << "the same text shown once more is";
    PageSignals blocked;
    blocked.status = 429;
    EXPECT_EQ(classify_refusal(*flow::builtin_page(), blocked, {}), RefusalKind::Block);
    PageSignals sorry;
    sorry.title = "Unusual traffic";
    EXPECT_EQ(classify_refusal(*flow::builtin_page(), sorry, {}), RefusalKind::Block);
}

TEST(ListWorkQueue, HandsOutEachPromptOnceInListOrder) {
    testkit::TempWorkDir work("queue");
    PromptList list;
    std::vector<PromptItem> items;
    for (int i = 1; i <= 200; ++i) items.push_back({i, "p" + std::to_string(i), target_path_for_index(i)});
    list.replace_all(items);
    ListWorkQueue q(list);

    // Four takers at once: every prompt once, none twice.
    std::vector<std::vector<int>> got(4);
    // The result lists exist in full before the first thread starts and each thread writes only
    // its own, so the references stay valid and the lists need no lock.
    std::vector<std::thread> takers;
    for (auto& g : got)
        takers.emplace_back([&q, &g] {
            while (auto w = q.take()) g.push_back(w->item.index);
        });
    for (auto& t : takers) t.join();
    std::vector<int> all;
    for (const auto& g : got) {
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i + 1);
    EXPECT_TRUE(q.empty());

    // Given back: first again, behind any regeneration waiting.
    WorkItem back;
    back.item = items[4];
    q.put_back(back);
    WorkItem regen;
    regen.item = items[9];
    // Offered after the put-back yet taken before it: the order goes by kind, not by arrival.
    EXPECT_EQ(q.offer_regeneration(regen), WorkQueue::Offer::Queued);
    auto first = q.take();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->regeneration);
    EXPECT_EQ(first->item.index, 10);
    EXPECT_EQ(q.take()->item.index, 5);
    EXPECT_FALSE(q.take());
}

TEST(RunRecord, OneFlushedJsonLinePerEventAndOneFilePerRun) {
    testkit::TempWorkDir work("record");
    {
        RunRecord a("logs/runs");
        RunRecord b("logs/runs");
        EXPECT_NE(a.path(), b.path()) << "two runs in one second keep two records";
        // The prompt holds quotes and a line break, which must be escaped: a raw break would split
        // the event over two lines and getline would return half of it.
        a.event("submitted", 3, {{"prompt", "a \"quoted\" text\nwith a line"}, {"attempt", 1}});
        // Flushed as written: readable while the run goes on.
        std::ifstream in(a.path());
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["event"], "submitted");
        EXPECT_EQ(j["index"], 3);
        EXPECT_EQ(j["prompt"], "a \"quoted\" text\nwith a line");
        EXPECT_EQ(j["t"].get<std::string>().size(), std::string("2026-12-17T05:38:27.123+00:00").size());
        // The bytes 0xFF and 0xFE never occur in UTF-8, and the JSON library's dump throws on such
        // text by default, so the record has to deal with them itself.
        a.event("bad", 1, {{"prompt", std::string("\xff\xfe broken")}});
        std::getline(in, line);
        EXPECT_NO_THROW((void)nlohmann::json::parse(line)) << "invalid UTF-8 does not spoil the line";
    }
}

// The record is open for the whole run while browsers and drivers are
// started: a child started meanwhile must not hold it.
TEST(RunRecord, AChildStartedDuringTheRunDoesNotHoldTheRecord) {
    testkit::TempWorkDir work("record-child");
    RunRecord record("logs/runs");
    ASSERT_TRUE(record.error().empty()) << record.error();
    record.event("run_started", 0);
    // The self link resolves to the ls process, so the listing shows the descriptors a child
    // really inherited while the record is still open.
    const auto listing = proc::run_capture("ls", {"-l", "/proc/self/fd/"});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    // Without this check an empty listing would pass the next one.
    EXPECT_NE(listing.out.find("/dev/null"), std::string::npos) << "the listing shows no descriptors:\n" << listing.out;
    // The links show absolute paths, while the record's folder was given as a relative one, so
    // only the file name is searched for.
    EXPECT_EQ(listing.out.find(u8string(record.path().filename())), std::string::npos) << listing.out;
}

#if defined(__linux__)
// A pool whose later thread cannot be made: the threads already started end
// and the error goes up, instead of the whole program ending on the spot
// (a joinable thread destroyed calls std::terminate).
TEST(DownloadPoolDeathTest, AThreadThatCannotBeMadeIsAnErrorNotTheProgramsEnd) {
    // This style runs the test program anew for the child, so the thread limit touches neither
    // this process nor the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes tell the outcomes apart: 0 for the caught error, 3 when all four threads were
    // made, 5 when the limit could not be set. std::terminate would by default abort with a signal
    // and match none of them.
    EXPECT_EXIT(
        {
            if (!testkit::leave_room_for_threads(1)) std::_Exit(5);
            try {
                // There is room for one thread and the pool wants four, so a later one fails
                // inside the constructor. The threads already made must be joined there, as the
                // destructor does not run for an object that was never fully built.
                DownloadPool<int> pool(4);
                std::_Exit(3);  // every thread was made: the limit did not hold
            } catch (const std::system_error&) {
                std::_Exit(0);
            }
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(Sidecar, WrittenBesideTheVideoAndReadBack) {
    testkit::TempWorkDir work("sidecar");
    ensure_dir(DOWNLOADS_DIR());
    const std::string video = target_path_for_index(7);
    EXPECT_EQ(u8path(sidecar_path_for(video)).filename(), "Prompt7.json");
    Sidecar s;
    s.index = 7;
    s.prompt = "Mưa rơi trên phố cổ";
    s.model = "Veo 2";
    s.bytes = 1234;
    s.sha256 = std::string(64, 'a');
    write_sidecar(video, s);
    const auto back = read_sidecar(video);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->prompt, s.prompt);
    EXPECT_EQ(back->bytes, 1234);
    EXPECT_FALSE(std::filesystem::exists(u8path(sidecar_path_for(video) + partial_suffix())));
    // The temporary stream closes at the end of this statement, so the broken text is in the file
    // before the read below.
    std::ofstream(u8path(sidecar_path_for(video))) << "{not json";
    // A sidecar that does not parse reads as no value, not as an exception.
    EXPECT_FALSE(read_sidecar(video).has_value());
}
