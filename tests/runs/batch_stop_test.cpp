// A user's stop that keeps the program: "Dừng gửi" sends no more and lets
// what generates finish and download; a stop at once quits the batch's
// browsers and leaves the paid sends for the next run; and the batch's end
// says what was left unsent and why. Real headless Chromium against the Flow
// simulator, which counts every accepted Create.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/paid_sends.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

fs::path video_path(int i) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4"); }

std::vector<std::string> texts_of(int n, const std::string& stem) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(stem + " " + std::to_string(i));
    return out;
}

void wait_for_submissions(const sim::FlowSim& flow_sim, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (flow_sim.state().submissions.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(flow_sim.state().submissions.size(), n);
}

bool log_has(const testkit::RunTestHost& host, const std::string& part) {
    for (const auto& l : host.log.lines()) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Stopped after two Creates of eight: every prompt already paid for is
// fetched as its own video, nothing more is sent, and the rest end the
// record as not sent, counted in the summary with the user's stop as reason.
TEST(BatchStop, StopSendingLetsWhatGeneratesFinishAndSendsNoMore) {
    for (const sim::Page page : {sim::Page::Older, sim::Page::Newer}) {
        SCOPED_TRACE(page == sim::Page::Older ? "older" : "newer");
        testkit::TempWorkDir work("stop-sending");
        sim::SimConfig cfg;
        cfg.page = page;
        cfg.generation_ms = 4000;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        const auto texts = texts_of(8, "a stopped river");
        host.list.replace_all(testkit::items_of(texts));
        runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
        auto run = std::async(std::launch::async, [&] { batch.run(); });
        wait_for_submissions(flow_sim, 2);
        const int waiting_for = batch.stop_sending();
        run.get();

        const auto st = flow_sim.state();
        const std::size_t sent = st.submissions.size();
        EXPECT_GE(waiting_for, 1);
        EXPECT_LE(static_cast<std::size_t>(waiting_for), sent);
        ASSERT_LT(sent, texts.size()) << "the stop sent every prompt all the same";
        for (std::size_t i = 1; i <= texts.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = st.submissions;
            const auto it = std::find_if(s.begin(), s.end(), [&](const auto& sub) { return sub.prompt == texts[i - 1]; });
            if (it == s.end()) {
                EXPECT_FALSE(fs::exists(video_path(static_cast<int>(i))));
            } else {
                ASSERT_TRUE(fs::exists(video_path(static_cast<int>(i)))) << "a paid video was not fetched";
                EXPECT_TRUE(testkit::read_file(video_path(static_cast<int>(i))) == flow_sim.video_bytes_for(it->video_id));
            }
        }
        const auto summary = host.summary();
        ASSERT_TRUE(summary);
        EXPECT_TRUE(summary->stopped_by_user);
        EXPECT_FALSE(summary->stopped) << "the program was not closed";
        EXPECT_EQ(summary->done, static_cast<int>(sent));
        EXPECT_EQ(summary->not_sent, static_cast<int>(texts.size() - sent));
        EXPECT_EQ(summary->paid_unfetched, 0);
        ASSERT_FALSE(summary->unsent_reasons.empty());
        EXPECT_EQ(summary->unsent_reasons.front(), "đã dừng gửi theo yêu cầu");
        EXPECT_EQ(record_events("sending_stopped").size(), 1u);
        EXPECT_TRUE(runs::PaidSends(runs::paid_sends_folder()).open().empty());
    }
}

// Stopped at once while three paid prompts generate: the batch ends in
// seconds with its browsers quit, the program's own shutdown untouched, and
// the three sends stay on record for the next run; no line blames the browser.
TEST(BatchStop, StopNowEndsTheBatchAndLeavesItsPaidSendsForTheNextRun) {
    testkit::TempWorkDir work("stop-now");
    sim::SimConfig cfg;
    cfg.generation_ms = 60000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of(texts_of(3, "a halted crane")));
    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    auto run = std::async(std::launch::async, [&] { batch.run(); });
    wait_for_submissions(flow_sim, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last result is claimed
    const auto t0 = std::chrono::steady_clock::now();
    batch.stop_now();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the batch did not end";
    run.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));

    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->stopped_by_user);
    EXPECT_FALSE(summary->browser_gone);
    EXPECT_EQ(summary->paid_unfetched, 3);
    EXPECT_EQ(runs::PaidSends(runs::paid_sends_folder()).open().size(), 3u);
    EXPECT_FALSE(log_has(host, "Trình duyệt đã ngừng"));
    EXPECT_TRUE(log_has(host, "Dừng ngay"));
}

// A Flow address nobody answers: nothing is sent, and the summary says the
// page could not be opened and how many prompts were left, instead of a
// bare "0 done, 0 failed".
TEST(BatchStop, AnUnreachableFlowIsToldWithThePromptsLeftUnsent) {
    testkit::TempWorkDir work("unreachable");
    flow::FlowSite site;
    {
        sim::FlowSim gone;
        site = site_of(gone);
    }
    testkit::RunTestHost host(site);
    host.list.replace_all(testkit::items_of(texts_of(2, "an unsent gull")));
    runs::BatchRun batch(host, testkit::headless_settings(), runs::default_driver_factory());
    batch.run();
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->unreachable);
    EXPECT_EQ(summary->not_sent, 2);
    EXPECT_NE(std::find(summary->unsent_reasons.begin(), summary->unsent_reasons.end(), "không mở được Flow"),
              summary->unsent_reasons.end());
}
