// The runs' less travelled paths: a batch whose browser cannot start, a
// prompt that cannot be typed, the stall detector, the regeneration's
// no-card, not-ready and no-address ends, and a second browser on a profile
// a batch holds. Real headless Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
#include "forwarding_browser.hpp"
#include "process_watch.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/regeneration.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/browser.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

bool any_file_with(const fs::path& dir, const std::string& part) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(part) != npos) return true;
    return false;
}

// A real browser whose typing always fails, as when Flow's prompt box will
// not take keys.
class NoTypingBrowser : public testkit::ForwardingBrowser {
public:
    using ForwardingBrowser::ForwardingBrowser;
    void send_keys(const webdriver::Element&, const std::string&) override {
        throw webdriver::BrowserError("element not interactable", "element not interactable: the box takes no keys");
    }
};

}  // namespace

TEST(RunPaths, BatchWhoseBrowserCannotStart) {
    testkit::TempWorkDir work("paths-nostart");
    sim::FlowSim flow_sim;
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"never sent"}));
    runs::DriverFactory refuse = [](const fs::path&, const std::optional<std::string>&, bool,
                                    bool) -> std::shared_ptr<webdriver::Browser> {
        throw webdriver::BrowserError("session not created", "Chrome failed to start");
    };
    runs::bootstrap(host, testkit::headless_settings(), refuse);

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Lỗi khởi chạy: Chrome failed to start"), npos);
    EXPECT_EQ(host.errors, std::vector<std::string>{"Lỗi: Không thể khởi chạy:\nChrome failed to start"});
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 0 xong, 0 lỗi, 0 bỏ qua, 0 lần gửi.");
    ASSERT_TRUE(host.summary());
    EXPECT_TRUE(host.summary()->not_started);
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(host.busy_calls(), std::vector<bool>{false});
}

// An account that cannot type tries the prompt again (nothing was paid for)
// and stops after three errors in a row, with artifacts and one line naming
// why; with no other account to make it, that prompt is given up and the
// rest are not taken at all.
TEST(RunPaths, AnAccountThatCannotTypeStopsAfterThreeErrors) {
    testkit::TempWorkDir work("paths-notype");
    sim::FlowSim flow_sim;
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"first untypable", "second untypable"}));
    const auto real = runs::default_driver_factory();
    runs::DriverFactory factory = [&](const fs::path& d, const std::optional<std::string>& p, bool h,
                                      bool g) -> std::shared_ptr<webdriver::Browser> {
        return std::make_shared<NoTypingBrowser>(real(d, p, h, g));
    };
    runs::bootstrap(host, testkit::headless_settings(), factory);

    const auto lines = host.log.lines();
    std::size_t errors = 0;
    for (std::size_t at = find_line(lines, "[Varrow] Gửi prompt 1/2…"); at != npos;
         at = find_line(lines, "[Varrow] Gửi prompt 1/2…", at + 1)) {
        // The settings are made (and read back) before the box is first
        // typed into; the tries after it find them made and type at once.
        std::size_t error_at = at + 1;
        if (errors == 0) {
            EXPECT_EQ(lines.at(at + 1), "[Varrow] Đã đặt và đọc lại cài đặt.");
            error_at = at + 2;
        }
        EXPECT_NE(lines.at(error_at).find("[Varrow] Lỗi khi gửi prompt: element not interactable"), npos)
            << lines.at(error_at);
        ++errors;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("[Varrow] Đã đặt và đọc lại cài đặt.")), 1);
    EXPECT_EQ(errors, 3u) << "the same prompt, put back after each error";
    EXPECT_NE(find_line(lines, "[Varrow] Dừng tài khoản này: 3 lần liên tiếp không gửi được prompt (element not "
                               "interactable: the box takes no keys)."),
              npos);
    EXPECT_EQ(find_line(lines, "Gửi prompt 2/2"), npos);
    EXPECT_TRUE(any_file_with(ARTIFACTS_DIR(), "_exception_push_Prompt1"));
    EXPECT_TRUE(any_file_with(ARTIFACTS_DIR(), "_submit_errors_Prompt1"));
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    using S = runs::PromptState;
    EXPECT_EQ(host.states_of(1),
              (std::vector<S>{S::Submitting, S::Waiting, S::Submitting, S::Waiting, S::Submitting, S::Failed}));
    EXPECT_TRUE(host.states_of(2).empty()) << "never taken";
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 0 xong, 1 lỗi, 0 bỏ qua, 0 lần gửi.");
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}

// A headless run that downloads nothing for the stall time saves
// "stall_batch" artifacts, and again each further stall time.
TEST(RunPaths, StallDetectorSavesArtifactsWhileNothingIsDownloaded) {
    testkit::TempWorkDir work("paths-stall");
    sim::SimConfig cfg;
    cfg.generation_ms = 7000;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().stall = runs::Secs(2);
    host.list.replace_all(testkit::items_of({"a slow one"}));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    std::size_t stalls = 0;
    for (const auto& l : host.log.lines()) stalls += l.find("_stall_batch") != npos;
    EXPECT_GE(stalls, 2u) << "saved, then saved again";
    EXPECT_TRUE(any_file_with(ARTIFACTS_DIR(), "_stall_batch.png"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
}

// The regeneration's three ends short of a video, each with its line and
// artifacts; an earlier video stays as it was. A generation that never ends
// was paid for: it is left (stopped, with its project), never failed and sent again.
TEST(RunPaths, RegenerationEndsWithoutAVideo) {
    const struct {
        const char* text;
        const char* line;
        const char* artifact;
        runs::FailReason reason;
        runs::PromptState end;
    } cases[] = {
        {"no card at all [nocard]", "[Varrow] Không tìm thấy card cho prompt (tạo lại).", "_no_card_retry_Prompt2",
         runs::FailReason::NoCard, runs::PromptState::Failed},
        {"never becomes ready [never]",
         "[Varrow] Video vẫn chưa xong sau 3s; ngừng theo dõi (đã tính credit, không gửi lại). Lấy sau ở dự án Flow: ",
         "_ready_timeout_Prompt2", runs::FailReason::None, runs::PromptState::Stopped},
        {"only a blob address [blob]", "[Varrow] Không lấy được URL <video> (http).", "_no_http_src_Prompt2",
         runs::FailReason::NoHttpAddress, runs::PromptState::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testkit::TempWorkDir work("paths-regen");
        sim::SimConfig cfg;
        cfg.generation_ms = 500;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().card_appear = runs::Secs(2);
        host.timings_mut().job_hard_max = runs::Secs(3);
        fs::create_directories(DOWNLOADS_DIR());
        std::ofstream(DOWNLOADS_DIR() / "Prompt2.mp4", std::ios::binary) << "EARLIER";
        runs::run_regeneration(host, 2, c.text, testkit::headless_settings(), runs::default_driver_factory());

        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, c.line), npos);
        EXPECT_TRUE(any_file_with(ARTIFACTS_DIR(), c.artifact));
        EXPECT_EQ(testkit::read_file(DOWNLOADS_DIR() / "Prompt2.mp4"), "EARLIER");
        const auto states = host.states_of(2);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), c.end);
        runs::FailReason reason = runs::FailReason::None;
        for (const auto& st : host.statuses())
            if (st.state == runs::PromptState::Failed) reason = st.reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(host.busy_calls(), (std::vector<bool>{true, false}));
        EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
    }
}

// A regeneration of a second program (a host of its own) in the folder where
// a batch runs is refused at once, before any browser starts on the batch's
// profile; the batch goes on undisturbed. (Inside the program such a
// regeneration goes through the batch's queue instead.)
TEST(RunPaths, ASecondBrowserOnABatchsProfileIsRefused) {
    testkit::TempWorkDir work("paths-locked");
    sim::SimConfig cfg;
    cfg.generation_ms = 2500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost batch_host(site_of(flow_sim));
    batch_host.list.replace_all(testkit::items_of({"batch one", "batch two"}));
    testkit::RunTestHost regen_host(site_of(flow_sim));

    std::thread batch([&] { runs::bootstrap(batch_host, testkit::headless_settings(), runs::default_driver_factory()); });
    while (batch_host.log.starting_with("[Varrow] +Queued Prompt1").empty() && !batch_host.finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    runs::run_regeneration(regen_host, 7, "regenerated beside", testkit::headless_settings(),
                           runs::default_driver_factory());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "refused at once";
    batch.join();

    EXPECT_EQ(regen_host.log.lines(),
              std::vector<std::string>{"Thư mục " + fs::current_path().string() +
                                       " đang được một phiên Clipmill khác dùng."});
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt7.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_EQ(batch_host.log.lines().back(), "[Varrow] Kết quả: 2 xong, 0 lỗi, 0 bỏ qua, 2 lần gửi.");
    EXPECT_TRUE(testkit::tagged_processes_after(std::chrono::seconds(10)).empty());
}
