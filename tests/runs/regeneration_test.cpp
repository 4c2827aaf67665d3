// Regenerating one prompt end to end against the Flow simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "media/download.hpp"
#include "runs/regeneration.hpp"
#include "webdriver/errors.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {
constexpr std::size_t npos = std::string::npos;
}  // namespace

// The old video stays after a failed regeneration and is replaced by a complete
// new one after a successful one.
TEST(Regeneration, ReplacesTheVideoOnlyWhenTheNewOneIsComplete) {
    testkit::TempWorkDir work("regen");
    sim::SimConfig cfg;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    ensure_dir(DOWNLOADS_DIR());
    const fs::path target = DOWNLOADS_DIR() / "Prompt1.mp4";
    std::ofstream(target, std::ios::binary) << "OLD VIDEO";

    runs::run_regeneration(host, 1, "this one [fail]s", testkit::headless_settings(), runs::default_driver_factory());
    auto lines = host.log.lines();
    EXPECT_EQ(lines.front(), "[Varrow] Tạo lại Prompt1.mp4 …");
    EXPECT_NE(find_line(lines, "[Varrow] Prompt vi phạm → bỏ."), npos);
    EXPECT_EQ(testkit::read_file(target), "OLD VIDEO");
    EXPECT_FALSE(fs::exists(media::partial_path_for(target.string())));

    host.log.clear();
    const std::string text = "Đàn chim bay qua cánh đồng lúa";
    runs::run_regeneration(host, 1, text, testkit::headless_settings(), runs::default_driver_factory());
    lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Tải xong: Prompt1.mp4"), npos);
    EXPECT_TRUE(testkit::read_file(target) == flow_sim.video_bytes_for_prompt(text).value_or("?"));
    EXPECT_EQ(host.refreshed(), std::set<int>{1});
    EXPECT_EQ(host.busy_calls(), (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A browser that cannot start ends the regeneration through its error handler.
TEST(Regeneration, StartFailureIsLoggedAndBusyCleared) {
    testkit::TempWorkDir work("regen-fail");
    sim::FlowSim flow_sim;
    testkit::RunTestHost host(site_of(flow_sim));
    runs::DriverFactory refuse = [](const fs::path&, const std::optional<std::string>&, bool,
                                    bool) -> std::shared_ptr<webdriver::Browser> {
        throw webdriver::BrowserError("session not created", "Chrome failed to start");
    };
    runs::run_regeneration(host, 3, "anything", testkit::headless_settings(), refuse);
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Lỗi tạo lại: Chrome failed to start"), npos);
    // Without a browser the artifacts step says it could save nothing.
    EXPECT_NE(find_line(lines, "[Varrow] Không lưu được artifacts: không có trình duyệt."), npos);
    EXPECT_EQ(host.busy_calls(), (std::vector<bool>{true, false}));
}

// A regeneration asked for while a batch runs goes into the batch's queue:
// the batch's own browser makes it (no second browser on the profile), the
// old video is replaced only once the new one is complete, and the batch's
// other videos are intact. Once the batch has ended it takes no more.
TEST(Regeneration, AskedForDuringABatchGoesThroughItsQueue) {
    testkit::TempWorkDir work("regen-beside");
    sim::SimConfig cfg;
    cfg.generation_ms = 2500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"batch one", "batch two", "batch three"};
    host.list.replace_all(testkit::items_of(texts));
    fs::create_directories(DOWNLOADS_DIR());
    std::ofstream(DOWNLOADS_DIR() / "Prompt1.mp4", std::ios::binary) << "OLD VIDEO";

    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    std::thread run([&] { batch.run(); });
    while (host.log.starting_with("[Varrow] +Queued Prompt2").empty() && !host.finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testkit::read_file(DOWNLOADS_DIR() / "Prompt1.mp4"), "OLD VIDEO");
    EXPECT_EQ(batch.request_regeneration(1, "batch one"), runs::BatchRun::Regeneration::Queued);
    run.join();

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Xếp Prompt1 vào lô để tạo lại."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] Tạo lại Prompt1.mp4 …"), npos);
    for (int i = 1; i <= 3; ++i) {
        const auto served = flow_sim.video_bytes_for_prompt(texts[static_cast<std::size_t>(i - 1)]);
        ASSERT_TRUE(served) << i;
        EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")) == *served) << i;
    }
    using S = runs::PromptState;
    EXPECT_EQ(host.states_of(1),
              (std::vector<S>{S::Skipped, S::Waiting, S::Submitting, S::Generating, S::Downloading, S::Done}));
    EXPECT_EQ(flow_sim.state().submissions.size(), 3u) << "each text submitted once";
    EXPECT_EQ(batch.request_regeneration(2, "batch two"), runs::BatchRun::Regeneration::NotTaken)
        << "an ended batch takes no more work";
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}
