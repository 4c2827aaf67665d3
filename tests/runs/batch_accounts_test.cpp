// Flow's limits and several accounts: refusals for the limit or the pace are
// waited out and never counted as lost cards, a block stops the account's
// submissions at once, and a batch spread over two profiles uses both. Real
// headless Chromium against the simulator, each browser profile its own account.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "flow_sim/flow_sim.hpp"
#include "forwarding_browser.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "webdriver/errors.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

std::vector<std::string> numbered(const std::string& stem, int n) {
    std::vector<std::string> texts;
    for (int i = 1; i <= n; ++i) texts.push_back(stem + " " + std::to_string(i));
    return texts;
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != npos;
    return n;
}

void expect_videos_of(const sim::FlowSim& s, const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const fs::path file = DOWNLOADS_DIR() / ("Prompt" + std::to_string(i + 1) + ".mp4");
        const auto served = s.video_bytes_for_prompt(texts[i]);
        ASSERT_TRUE(served) << texts[i];
        EXPECT_TRUE(testkit::read_file(file) == *served) << file;
    }
}

// A browser whose tab is sent to the sign-in page (its session ran out) just
// before it types its second prompt.
class SignedOutBrowser : public testkit::ForwardingBrowser {
public:
    SignedOutBrowser(std::shared_ptr<webdriver::Browser> real, std::string signin)
        : ForwardingBrowser(std::move(real)), signin_(std::move(signin)) {}
    void send_keys(const webdriver::Element& e, const std::string& text) override {
        if (++typed_ == 2) real().navigate(signin_);
        ForwardingBrowser::send_keys(e, text);
    }

private:
    std::string signin_;
    int typed_ = 0;
};

}  // namespace

// An account that takes three at once: ten prompts all get their videos with
// exactly ten accepted submissions; the refusals are waited out.
TEST(BatchAccounts, LimitRefusalsAreWaitedOutNotPaidTwice) {
    testkit::TempWorkDir work("accounts-limit");
    sim::SimConfig cfg;
    cfg.generation_ms = 6000;
    cfg.max_concurrent_per_account = 3;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const auto texts = numbered("limited clip", 10);
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    expect_videos_of(flow_sim, texts);
    const auto st = flow_sim.state();
    EXPECT_EQ(st.submissions.size(), 10u) << "no prompt paid twice";
    EXPECT_GT(st.refused.size(), 0u) << "the limit was met";
    EXPECT_LE(st.max_generating, 3);
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Flow từ chối (giới hạn): chờ "), npos);
    EXPECT_NE(find_line(lines, " cùng lúc."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] Tăng lại lên "), npos);
    EXPECT_EQ(find_line(lines, "không thấy card"), npos) << "a refusal is not a lost card";
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 10 xong, 0 lỗi, 0 bỏ qua, 10 lần gửi.");
    const auto refused = record_events("refused");
    ASSERT_FALSE(refused.empty());
    for (const auto& r : refused) EXPECT_EQ(r.value("kind", ""), "limit") << r.dump();
    EXPECT_EQ(record_events("submitted").size(), 10u);
}

// "You're generating too quickly": the pace refusal is waited out the same way.
TEST(BatchAccounts, PaceRefusalsAreWaitedOut) {
    testkit::TempWorkDir work("accounts-pace");
    sim::SimConfig cfg;
    cfg.generation_ms = 800;
    cfg.min_submit_interval_ms = 6000;
    cfg.lang = "en";
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const auto texts = numbered("paced clip", 3);
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    expect_videos_of(flow_sim, texts);
    EXPECT_EQ(flow_sim.state().submissions.size(), 3u);
    EXPECT_GT(flow_sim.state().refusals.count("rate"), 0u);
    EXPECT_EQ(host.log.lines().back(), "[Varrow] Kết quả: 3 xong, 0 lỗi, 0 bỏ qua, 3 lần gửi.");
}

// A block after two accepted submissions: no third one, the two in flight
// still end as videos, one error box, and the run's result says blocked.
TEST(BatchAccounts, ABlockStopsSubmittingAtOnce) {
    testkit::TempWorkDir work("accounts-block");
    sim::SimConfig cfg;
    cfg.generation_ms = 2500;
    cfg.block_after = 2;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const auto texts = numbered("blocked clip", 6);
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    EXPECT_EQ(st.submissions.size(), 2u) << "no submission after the block";
    EXPECT_EQ(st.refused.size(), 1u) << "the block is not hammered";
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt3.mp4"));
    const auto lines = host.log.lines();
    EXPECT_EQ(count_lines(lines, "[Varrow] Flow đang chặn tài khoản (unusual traffic). Dừng lô để bảo vệ tài khoản."),
              1u);
    EXPECT_EQ(host.errors.size(), 1u);
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->blocked);
    EXPECT_EQ(summary->done, 2);
    const auto refused = record_events("refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].value("kind", ""), "block");
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// Two profiles, two accounts of five at once each: twelve prompts, each
// submitted exactly once, both accounts used, every video byte-correct.
TEST(BatchAccounts, TwoProfilesShareOneQueue) {
    testkit::TempWorkDir work("accounts-two");
    sim::SimConfig cfg;
    cfg.generation_ms = 3000;
    cfg.max_concurrent_per_account = 5;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const auto texts = numbered("shared clip", 12);
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.profiles = {"Varrow", "Second"};
    fs::create_directories(profile_dir_for("Second"));
    runs::bootstrap(host, settings, runs::default_driver_factory());

    expect_videos_of(flow_sim, texts);
    const auto st = flow_sim.state();
    ASSERT_EQ(st.submissions.size(), 12u);
    std::set<std::string> once;
    for (const auto& s : st.submissions) EXPECT_TRUE(once.insert(s.prompt).second) << s.prompt << " sent twice";
    ASSERT_EQ(st.accounts.size(), 2u);
    for (const auto& [id, a] : st.accounts) {
        EXPECT_GT(a.accepted, 0) << id << " unused";
        EXPECT_LE(a.max_generating, 5) << id;
    }
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Second] +Queued Prompt"), npos);
    EXPECT_NE(find_line(lines, "[Varrow] +Queued Prompt"), npos);
    EXPECT_EQ(lines.back(), "[Varrow+Second] Kết quả: 12 xong, 0 lỗi, 0 bỏ qua, 12 lần gửi.");
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A profile whose browser cannot start leaves the batch to the other one.
TEST(BatchAccounts, AProfileThatCannotStartLeavesTheBatchToTheOther) {
    testkit::TempWorkDir work("accounts-nostart");
    sim::SimConfig cfg;
    cfg.generation_ms = 800;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const auto texts = numbered("survivor clip", 4);
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.profiles = {"Broken", "Varrow"};
    const auto real = runs::default_driver_factory();
    runs::DriverFactory factory = [&](const fs::path& dir, const std::optional<std::string>& proxy, bool headless,
                                      bool gpu) -> std::shared_ptr<webdriver::Browser> {
        if (dir.filename() == "Broken") throw webdriver::BrowserError("session not created", "no Chrome for Broken");
        return real(dir, proxy, headless, gpu);
    };
    runs::bootstrap(host, settings, factory);

    expect_videos_of(flow_sim, texts);
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Broken] Lỗi khởi chạy: no Chrome for Broken"), npos);
    EXPECT_TRUE(host.errors.empty()) << "one account still ran: no error box";
    EXPECT_EQ(lines.back(), "[Broken+Varrow] Kết quả: 4 xong, 0 lỗi, 0 bỏ qua, 4 lần gửi.");
}

// One account's tab shows the sign-in page: the prompts it cannot type go
// back to the queue (nothing was paid for them) and the other account makes
// them; after three errors in a row that account stops with one line and
// artifacts. Its prompt in flight, paid for on a page it no longer shows, is
// recorded as unfetched with the project's address.
TEST(BatchAccounts, AnAccountThatCannotTypeLeavesItsPromptsToTheOther) {
    testkit::TempWorkDir work("accounts-signedout");
    sim::SimConfig cfg;
    cfg.generation_ms = 5000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    // Two at a time and slow videos keep prompts in the queue while the
    // signed-out account meets its three errors (about 9 s each), and its
    // prompt in flight is not past its limit before then.
    host.timings_mut().max_inflight = 2;
    host.timings_mut().job_max = runs::Secs(120);
    const auto texts = numbered("signed out clip", 10);
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.profiles = {"Varrow", "Second"};
    fs::create_directories(profile_dir_for("Second"));
    const auto real = runs::default_driver_factory();
    const std::string signin = flow_sim.base_url() + "/ServiceLogin?continue=%2Ffx%2Fflow";
    runs::DriverFactory factory = [&](const fs::path& dir, const std::optional<std::string>& proxy, bool headless,
                                      bool gpu) -> std::shared_ptr<webdriver::Browser> {
        auto b = real(dir, proxy, headless, gpu);
        if (dir.filename() != "Second") return b;
        return std::make_shared<SignedOutBrowser>(b, signin);
    };
    runs::bootstrap(host, settings, factory);

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Second] Dừng tài khoản này: 3 lần liên tiếp không gửi được prompt ("), npos);
    EXPECT_TRUE(record_events("gave_up").empty()) << "no prompt given up while an account could make it";
    const auto lost = record_events("unfetched");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].value("who", ""), "Second");
    const int in_flight = lost[0].value("index", 0);
    EXPECT_EQ(lost[0].value("project", "").rfind(flow_sim.base_url() + "/fx/flow/project/", 0), 0u) << lost[0].dump();
    for (int i = 1; i <= 10; ++i) {
        if (i == in_flight) continue;
        const fs::path file = DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4");
        EXPECT_TRUE(testkit::read_file(file) ==
                    flow_sim.video_bytes_for_prompt(texts[static_cast<std::size_t>(i - 1)]).value_or("?"))
            << file;
    }
    EXPECT_EQ(flow_sim.state().submissions.size(), 10u) << "each prompt paid for once";
    bool artifacts = false;
    for (const auto& e : fs::directory_iterator(ARTIFACTS_DIR()))
        artifacts = artifacts || e.path().filename().string().find("_submit_errors_") != npos;
    EXPECT_TRUE(artifacts);
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A block that takes the open page to Flow's block page: the cards in flight
// are gone from it, so the run ends after the grace time instead of polling
// them until their limit, and records each as unfetched with the project's
// address, in the log too.
TEST(BatchAccounts, ABlockPageEndsTheRunAndRecordsWhatWasPaidFor) {
    testkit::TempWorkDir work("accounts-blockpage");
    sim::SimConfig cfg;
    cfg.generation_ms = 60000;
    cfg.block_after = 2;
    cfg.block_reloads = true;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().job_max = runs::Secs(60);
    const auto texts = numbered("blocked page clip", 4);
    host.list.replace_all(testkit::items_of(texts));
    const auto t0 = std::chrono::steady_clock::now();
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());
    const auto took = std::chrono::steady_clock::now() - t0;

    // Well before the prompts' own limit of 60 s.
    EXPECT_LT(took, std::chrono::seconds(40));
    const auto lines = host.log.lines();
    const auto block = find_line(lines, "[Varrow] Flow đang chặn tài khoản (unusual traffic).");
    ASSERT_NE(block, npos);
    const std::string project = flow_sim.base_url() + "/fx/flow/project/p1";
    const auto lost = record_events("unfetched");
    ASSERT_EQ(lost.size(), 2u);
    for (const auto& e : lost) EXPECT_EQ(e.value("project", ""), project) << e.dump();
    EXPECT_NE(find_line(lines, "[Varrow] Prompt1 đã gửi (đã tính credit) nhưng chưa tải được video; lấy sau ở dự án "
                               "Flow: " + project),
              npos);
    EXPECT_EQ(find_line(lines, "vì quá hạn"), npos) << "the prompts were not waited out";
    EXPECT_EQ(host.states_of(2).back(), runs::PromptState::Stopped);
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->blocked);
    EXPECT_EQ(flow_sim.state().submissions.size(), 2u);
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}
