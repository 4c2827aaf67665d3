// Each submission follows the card its own Create made: one text sent twice,
// a slow generation, a regeneration of a row made earlier and a refused second send of
// the same text, on pages that put new cards first or last, renumber
// data-index and draw their cards anew; and a prompt's own words are never
// taken for Flow's failure marks. Real headless Chromium against the Flow
// simulator.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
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

namespace {

constexpr std::size_t npos = std::string::npos;

std::string video(int i) { return testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")); }

bool wait_for_line(testkit::RunTestHost& host, const std::string& start, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (host.log.starting_with(start).empty()) {
        if (Clock::now() > until || host.finished) return !host.log.starting_with(start).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Layout {
    const char* name;
    bool newest_first;
    bool index_shifts;
    int rerender_ms;
};

const Layout LAYOUTS[] = {
    {"oldest first", false, false, 0},
    {"newest first, data-index from the newest", true, true, 0},
    {"newest first, data-index from the newest, drawn anew every 400 ms", true, true, 400},
};

sim::SimConfig config_for(const Layout& layout) {
    sim::SimConfig cfg;
    cfg.cards_newest_first = layout.newest_first;
    cfg.card_index_shifts = layout.index_shifts;
    cfg.rerender_ms = layout.rerender_ms;
    return cfg;
}

}  // namespace

// Two identical lines and a third, all slower than the slow limit: each is
// paid once and followed to the card its own Create made, never sent again.
// Every prompt ends with the bytes of its own generation, two different
// videos for the twins.
TEST(BatchCards, SameTextSubmissionsKeepTheirOwnCardsPastTheSlowLimit) {
    for (const Layout& layout : LAYOUTS) {
        SCOPED_TRACE(layout.name);
        testkit::TempWorkDir work("cards-twins");
        sim::SimConfig cfg = config_for(layout);
        cfg.generation_ms = 7000;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().job_max = runs::Secs(3);
        const std::vector<std::string> texts = {"twin fox in the snow", "twin fox in the snow", "a lone crow"};
        host.list.replace_all(testkit::items_of(texts));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto subs = flow_sim.state().submissions;
        ASSERT_EQ(subs.size(), 3u) << "a slow generation was sent again";
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(subs[i].prompt, texts[i]);
        for (int i = 1; i <= 3; ++i) {
            const std::string own = flow_sim.video_bytes_for(subs[static_cast<std::size_t>(i - 1)].video_id);
            ASSERT_FALSE(own.empty());
            EXPECT_TRUE(video(i) == own) << "Prompt" << i << " holds another generation's video";
        }
        EXPECT_TRUE(video(1) != video(2)) << "the twins share one video";
        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, "[Varrow] Prompt1 quá 3s; vẫn theo dõi, không gửi lại."), npos);
        EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 3 xong, 0 lỗi, 0 bỏ qua, 3 lần gửi.");
    }
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// The second send of a text whose first card is on the page is refused
// (one at a time): the refusal is read, not mistaken for the first card, and
// the send made once the first is done gets a video of its own.
TEST(BatchCards, ARefusedSecondSendOfATextIsRead) {
    for (const Layout& layout : LAYOUTS) {
        SCOPED_TRACE(layout.name);
        testkit::TempWorkDir work("cards-refused-twin");
        sim::SimConfig cfg = config_for(layout);
        cfg.generation_ms = 5000;  // still generating when the second is sent
        cfg.max_concurrent_per_account = 1;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of({"twin heron at dusk", "twin heron at dusk"}));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto st = flow_sim.state();
        ASSERT_EQ(st.submissions.size(), 2u);
        EXPECT_GE(st.refusals.count("concurrent"), 1u);
        EXPECT_TRUE(video(1) == flow_sim.video_bytes_for(st.submissions[0].video_id));
        EXPECT_TRUE(video(2) == flow_sim.video_bytes_for(st.submissions[1].video_id));
        EXPECT_TRUE(video(1) != video(2));
        bool read = false;
        for (const auto& r : record_events("refused")) read = read || (r.value("index", 0) == 2 && r.value("kind", "") == "limit");
        EXPECT_TRUE(read) << "the refusal of the second send was not read";
        EXPECT_EQ(record_events("submitted").size(), 2u) << "a refused send is not a paid one";
        EXPECT_EQ(host.log.lines().back(), "[Varrow] Kết quả: 2 xong, 0 lỗi, 0 bỏ qua, 2 lần gửi.");
    }
}

// A regeneration asked for during a batch, of a row the batch made earlier:
// the new generation is fetched, not the old card's video again.
TEST(BatchCards, RegenerationOfARowMadeEarlierFetchesTheNewVideo) {
    testkit::TempWorkDir work("cards-regen");
    sim::SimConfig cfg;
    cfg.generation_ms = 800;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"made twice", "keeps the batch going [ms=9000]"}));

    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    std::thread run([&] { batch.run(); });
    // The row is made once its status says so: the "Tải xong" line comes
    // a moment before (its sidecar and record are written in between), and a
    // regeneration asked for in that moment is rightly told it is in flight.
    bool made = wait_for_line(host, "[Varrow] Tải xong: Prompt1.mp4", std::chrono::seconds(60));
    for (const auto until = Clock::now() + std::chrono::seconds(10); made;) {
        const auto sts = host.statuses();
        if (std::any_of(sts.begin(), sts.end(), [](const runs::PromptStatus& st) {
                return st.index == 1 && st.state == runs::PromptState::Done;
            })) {
            break;
        }
        if (Clock::now() > until) made = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string first = made ? video(1) : std::string();
    const bool queued = made && batch.request_regeneration(1, "made twice") == runs::BatchRun::Regeneration::Queued;
    run.join();
    ASSERT_TRUE(queued);

    const auto subs = flow_sim.state().submissions;
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[2].prompt, "made twice");
    EXPECT_TRUE(video(1) == flow_sim.video_bytes_for(subs[2].video_id)) << "the new generation is the file";
    EXPECT_TRUE(video(1) != first);
    EXPECT_EQ(host.log.lines().back(), "[Varrow] Kết quả: 3 xong, 0 lỗi, 0 bỏ qua, 3 lần gửi.");
}

// A prompt naming Vi Pham, or saying "Failed", is a prompt like any other:
// its video is fetched. Flow's own mark on a card still fails it.
TEST(BatchCards, APromptsOwnWordsAreNoFailureMark) {
    testkit::TempWorkDir work("cards-words");
    sim::SimConfig cfg;
    cfg.generation_ms = 700;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"Chân dung ông Vi Pham bên hồ sen", "VI PHAM DANCING",
                                            "Failed Generation, a film title", "Vi Pham whose card [failsc]s"};
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(video(i) == flow_sim.video_bytes_for_prompt(texts[static_cast<std::size_t>(i - 1)]).value_or("?"))
            << i;
    }
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Prompt4 vi phạm/failed -> bỏ."), npos);
    EXPECT_EQ(find_line(lines, "Prompt1 vi phạm"), npos);
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 3 xong, 1 lỗi, 0 bỏ qua, 4 lần gửi.");

    // The single-prompt regeneration looks at the card the same way.
    host.log.clear();
    runs::run_regeneration(host, 1, texts[0], testkit::headless_settings(), runs::default_driver_factory());
    EXPECT_NE(find_line(host.log.lines(), "[Varrow] Tải xong: Prompt1.mp4"), npos);
    EXPECT_TRUE(video(1) == flow_sim.video_bytes_for_prompt(texts[0]).value_or("?"));
}
