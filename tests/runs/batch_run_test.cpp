// The batch run end to end: real headless Chromium through chromedriver
// against the Flow simulator, with shortened waits.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

void run_batch(testkit::RunTestHost& host) {
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());
}

// The files of a folder, the videos' sidecars left out.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".json") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int most_inflight(const std::vector<std::string>& lines) {
    static const std::regex re("Inflight=([0-9]+)");
    int most = 0;
    for (const auto& l : lines) {
        std::smatch m;
        if (std::regex_search(l, m, re)) most = std::max(most, std::stoi(m[1]));
    }
    return most;
}

std::size_t submissions_of(const sim::FlowSim& s, const std::string& text) {
    std::size_t n = 0;
    for (const auto& sub : s.state().submissions) n += sub.prompt == text;
    return n;
}

}  // namespace

// Twelve prompts of every kind: only the successful ones end as files, each
// byte-identical to what the simulator served, and never more than five are
// in flight.
TEST(BatchRun, MixedBatchEndsWithExactlyTheGoodVideos) {
    testkit::TempWorkDir work("batch-mixed");
    sim::SimConfig cfg;
    cfg.generation_ms = 800;
    cfg.changelog = sim::Changelog::Known;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));

    const std::vector<std::string> texts = {
        "Một chú mèo con chơi đùa dưới nắng", "A red fox running through fresh snow", "Cảnh hoàng hôn trên biển",
        "The [fail] prompt",                  "A city at night, neon reflections",     "Prompt that is [never] ready",
        "Sóng vỗ bờ đá, quay chậm",           "Only a [blob] address here",            "Its download answers [404]",
        "Hot air balloons over Cappadocia",   "Mưa rơi trên phố cổ Hội An",            "An astronaut's garden, don't \"stop\"",
    };
    host.list.replace_all(testkit::items_of(texts));
    run_batch(host);

    const auto lines = host.log.lines();
    const std::vector<int> good = {1, 2, 3, 5, 7, 10, 11, 12};
    std::vector<std::string> expected_files;
    for (int i : good) expected_files.push_back("Prompt" + std::to_string(i) + ".mp4");
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_in(DOWNLOADS_DIR()), expected_files) << "no partial file, no failed prompt's file";
    for (int i : good) {
        const auto served = flow_sim.video_bytes_for_prompt(texts[static_cast<std::size_t>(i - 1)]);
        ASSERT_TRUE(served) << i;
        EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")) == *served) << i;
    }
    EXPECT_EQ(host.refreshed(), std::set<int>(good.begin(), good.end()));

    EXPECT_LE(most_inflight(lines), 5);
    EXPECT_EQ(most_inflight(lines), 5) << "the window should fill up with twelve prompts";
    EXPECT_LE(flow_sim.state().max_generating, 5);

    // One prompt's course, in order.
    const auto sent = find_line(lines, "[Varrow] Gửi prompt 1/12…");
    const auto typed = find_line(lines, "[Varrow] Nhập prompt đầu (34 kí tự).", sent);
    const auto queued = find_line(lines, "[Varrow] +Queued Prompt1: Một chú mèo con chơi đùa dưới nắng… | Inflight=1", typed);
    const auto saved = find_line(lines, "[Varrow] Tải xong: Prompt1.mp4", queued);
    EXPECT_TRUE(sent != npos && typed != npos && queued != npos && saved != npos);
    // The slot frees as soon as the video is ready; the download runs beside.
    const auto freed = find_line(lines, "[Varrow] -Freed slot. Inflight=", queued);
    EXPECT_TRUE(freed != npos && freed < saved);

    // Failure, never ready (paid: followed past the slow limit, never sent
    // again, left at the hard limit), blob address, 404.
    EXPECT_NE(find_line(lines, "[Varrow] Prompt4 vi phạm/failed -> bỏ."), npos);
    const auto slow = find_line(lines, "[Varrow] Prompt6 quá 15s; vẫn theo dõi, không gửi lại.");
    ASSERT_NE(slow, npos);
    EXPECT_NE(find_line(lines, "[Varrow] Prompt6 vẫn chưa xong sau 30s; ngừng theo dõi (đã tính credit, không gửi lại).",
                        slow),
              npos);
    EXPECT_EQ(find_line(lines, "Prompt6 quá", slow + 1), npos) << "said once";
    EXPECT_NE(find_line(lines, "[Varrow] Prompt8: Không lấy được URL <video> (http). Bỏ."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] HTTP download lỗi:"), npos);

    // Headless trouble leaves artifacts named by tag and prompt.
    const auto artifacts = files_in(ARTIFACTS_DIR());
    for (const char* suffix : {"_card_failed_Prompt4.png", "_job_slow_Prompt6.html",
                               "_job_timeout_drop_Prompt6_card.png", "_no_http_src_Prompt8.png",
                               "_http_download_failed_Prompt9.html"}) {
        EXPECT_TRUE(std::any_of(artifacts.begin(), artifacts.end(),
                                [&](const std::string& n) { return n.find(suffix) != npos; }))
            << suffix;
    }

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "[Varrow] Hoàn tất lô prompts.");
    EXPECT_EQ(lines[lines.size() - 2], "[Varrow] Đã đóng trình duyệt.");
    // Twelve submissions, each paid once; the never-ready prompt is left, not failed.
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 8 xong, 3 lỗi, 0 bỏ qua, 12 lần gửi.");
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(host.busy_calls(), std::vector<bool>{false});
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A run started again submits only the prompts without a file.
TEST(BatchRun, SecondRunSkipsExistingFiles) {
    testkit::TempWorkDir work("batch-resume");
    sim::SimConfig cfg;
    cfg.generation_ms = 400;
    sim::FlowSim flow_sim(cfg);
    const std::vector<std::string> texts = {"first clip", "second clip", "third clip"};

    {
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of(texts));
        run_batch(host);
    }
    ASSERT_EQ(files_in(DOWNLOADS_DIR()).size(), 3u);
    fs::remove(DOWNLOADS_DIR() / "Prompt2.mp4");
    flow_sim.reset_state();

    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of(texts));
    run_batch(host);
    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] BỎ QUA Prompt1 (đã có file)."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] BỎ QUA Prompt3 (đã có file)."), npos);
    const auto subs = flow_sim.state().submissions;
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].prompt, "second clip");
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
}

// A prompt whose card never shows is sent three times, then given up, and the
// run goes on with the next prompt.
TEST(BatchRun, CardlessPromptIsGivenUpAfterThreeSubmissions) {
    testkit::TempWorkDir work("batch-nocard");
    sim::SimConfig cfg;
    cfg.generation_ms = 400;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().card_appear = runs::Secs(1.5);
    const std::vector<std::string> texts = {"a ghost [nocard]", "a real one"};
    host.list.replace_all(testkit::items_of(texts));
    run_batch(host);

    const auto lines = host.log.lines();
    const auto first = find_line(lines, "[Varrow] Chưa thấy card cho Prompt1; sẽ thử lại.");
    const auto second = find_line(lines, "[Varrow] Chưa thấy card cho Prompt1; sẽ thử lại.", first + 1);
    const auto give_up = find_line(lines, "[Varrow] Bỏ Prompt1: không thấy card sau 3 lần gửi.", second + 1);
    ASSERT_TRUE(first != npos && second != npos && give_up != npos);
    EXPECT_EQ(find_line(lines, "Chưa thấy card cho Prompt1", second + 1), npos);
    EXPECT_EQ(submissions_of(flow_sim, texts[0]), 3u);
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_NE(find_line(lines, "[Varrow] Đã đóng trình duyệt."), npos);
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 1 xong, 1 lỗi, 0 bỏ qua, 4 lần gửi.");
}

// A page on which no card ever shows (Flow's page changed): the first prompt
// is given up after three sends, the next send, for another prompt, shows no
// card either, and the account stops there: four paid sends in all, with one
// line saying why, artifacts, and the prompt put back for other accounts.
TEST(BatchRun, APageThatShowsNoCardsCostsAtMostFourSends) {
    testkit::TempWorkDir work("batch-nocards");
    sim::SimConfig cfg;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().card_appear = runs::Secs(1.5);
    host.list.replace_all(
        testkit::items_of({"ghost one [nocard]", "ghost two [nocard]", "ghost three [nocard]", "ghost four [nocard]"}));
    run_batch(host);

    EXPECT_EQ(flow_sim.state().submissions.size(), 4u);
    const auto lines = host.log.lines();
    const auto given_up = find_line(lines, "[Varrow] Bỏ Prompt1: không thấy card sau 3 lần gửi.");
    const auto stop = find_line(lines,
                                "[Varrow] Flow không hiện kết quả sau 4 lần bấm Tạo liên tiếp — trang Flow có thể đã "
                                "đổi. Ngừng gửi để khỏi tốn thêm credit.",
                                given_up);
    ASSERT_TRUE(given_up != npos && stop != npos);
    EXPECT_EQ(find_line(lines, "Gửi prompt 3/4"), npos);
    const auto artifacts = files_in(ARTIFACTS_DIR());
    EXPECT_TRUE(std::any_of(artifacts.begin(), artifacts.end(),
                            [](const std::string& n) { return n.find("_no_card_page_Prompt2.png") != npos; }));
    using S = runs::PromptState;
    // Put back for another account; with none left, the run's end marks it
    // as never sent rather than as failed.
    const auto states2 = host.states_of(2);
    ASSERT_GE(states2.size(), 2u);
    EXPECT_EQ(states2[states2.size() - 2], S::Waiting) << "put back for another account";
    EXPECT_EQ(states2.back(), S::Stopped);
    EXPECT_NE(find_line(lines, "[Varrow] Prompt2 chưa được gửi: lô đã kết thúc."), npos);
    const auto summary = host.summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->page_changed);
    EXPECT_EQ(summary->failed, 1);
}

// Closing while prompts generate: the run ends at its next test, its browser
// is quit, no browser process is left and no partial file is promoted.
TEST(BatchRun, CloseDuringRunEndsItCleanly) {
    testkit::TempWorkDir work("batch-close");
    sim::SimConfig cfg;
    cfg.generation_ms = 20000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"slow one", "slow two", "slow three"}));

    std::thread run([&] { run_batch(host); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host.log.starting_with("[Varrow] +Queued Prompt2").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(host.log.starting_with("[Varrow] +Queued Prompt2").empty());
    host.close();
    run.join();

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Đã dừng lô."), npos);
    EXPECT_EQ(find_line(lines, "[Varrow] Hoàn tất lô prompts."), npos) << "a stopped run is not a finished one";
    EXPECT_NE(find_line(lines, "[Varrow] Đã đóng trình duyệt."), npos);
    EXPECT_EQ(lines.back().rfind("[Varrow] Kết quả: 0 xong, 0 lỗi, 0 bỏ qua, ", 0), 0u) << lines.back();
    EXPECT_TRUE(files_in(DOWNLOADS_DIR()).empty());
    EXPECT_TRUE(host.finished);
    const auto left = testkit::tagged_processes_after(std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << testkit::describe(left);
}
