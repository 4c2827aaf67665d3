// "Bắt đầu tạo" and "Tạo lại prompt này" in the window: the checks before a
// run, and both runs end to end with real Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <QPushButton>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "flow/browser_start.hpp"
#include "flow_sim/flow_sim.hpp"
#include "webdriver/browser.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

bool has_box(const RecordingDialogs& d, const std::string& title, const std::string& text) {
    for (const auto& b : d.boxes)
        if (b.title == title && b.text == text) return true;
    return false;
}

bool has_file_chip(const app::UCLoginApp& a, int idx) {
    QWidget* row = row_of(a, idx);
    return row && button_with_text(row, "Xem") != nullptr;
}

}  // namespace

TEST(StartGeneration, ChecksBeforeARun) {
    AppFixture f;
    auto& a = *f.app;

    a.prompt_var = " \t ";
    a.start_generation();
    EXPECT_TRUE(has_box(*f.dialogs, "Thiếu prompt", "Hãy nhập prompt hoặc chọn file."));
    EXPECT_TRUE(a.prompts.empty());

    // A quick prompt becomes a one-item list even when the profile check then fails.
    f.dialogs->boxes.clear();
    a.prompt_var = "  Một chú mèo  ";
    a.start_generation();
    ASSERT_EQ(a.prompts.size(), 1u);
    EXPECT_EQ(a.prompts.at(1)->text, "Một chú mèo");
    EXPECT_EQ(u8path(a.prompts.at(1)->target), DOWNLOADS_DIR() / "Prompt1.mp4");
    EXPECT_TRUE(has_box(*f.dialogs, "Thiếu bước", "Chưa có profile. Bấm 'Đăng nhập' trước."));
    EXPECT_FALSE(a.is_running);
    EXPECT_EQ(a.root->windowTitle().toStdString(), APP_TITLE);

    // Without a file the box is read at every start: a new quick prompt
    // replaces the last one.
    f.dialogs->boxes.clear();
    a.prompt_var = "Một chú chó";
    a.start_generation();
    ASSERT_EQ(a.prompts.size(), 1u);
    EXPECT_EQ(a.prompts.at(1)->text, "Một chú chó");
    a.prompt_var = "";
    a.start_generation();
    EXPECT_TRUE(has_box(*f.dialogs, "Thiếu prompt", "Hãy nhập prompt hoặc chọn file."));

    // A loaded file wins over the quick prompt.
    write_file(f.work.path() / "three.txt", "prompt 1\nprompt 2\nprompt 3\n");
    a.load_prompts_file(u8string(f.work.path() / "three.txt"));
    ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 3; }));
    a.prompt_var = "ignored";
    a.start_generation();
    EXPECT_EQ(a.prompts.size(), 3u);
    EXPECT_EQ(a.prompts.at(1)->text, "prompt 1");

    // While a batch runs the button does nothing at all.
    f.dialogs->boxes.clear();
    const std::string log_before = log_text(a);
    a.is_running = true;
    a.start_generation();
    pump(200);
    EXPECT_TRUE(f.dialogs->boxes.empty());
    EXPECT_EQ(log_text(a), log_before);
    a.is_running = false;

    a.regenerate_single(2, "prompt 2");
    EXPECT_TRUE(has_box(*f.dialogs, "Chưa đăng nhập", "Hãy đăng nhập trước khi tạo lại."));
}

// A batch from the window, then one row regenerated: the rows gain their
// files, the merge button follows, the busy state comes and goes.
TEST(StartGeneration, BatchAndRegenerationEndToEnd) {
    testkit::TempWorkDir work{"clipmill-gen"};
    set_resource_dir(work.path());
    sim::SimConfig cfg;
    cfg.generation_ms = 600;
    sim::FlowSim flow_sim(cfg);
    auto dialogs = std::make_shared<RecordingDialogs>();
    app::AppOptions options;
    options.dialogs = dialogs;
    options.site = flow::FlowSite{flow_sim.base_url(), "accounts.example.invalid"};
    options.timings.job_max = runs::Secs(60);
    auto app = std::make_unique<app::UCLoginApp>(options);
    auto& a = *app;
    fs::create_directories(profile_dir());
    a.use_gpu_var = false;
    a.prompts.replace_all({{1, "Cánh đồng lúa chín", target_path_for_index(1)},
                           {2, "A lighthouse in a storm", target_path_for_index(2)},
                           {3, "Phố đèn lồng về đêm", target_path_for_index(3)}});
    a.render_page(true);
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_FALSE(a.merge_btn->isEnabled());

    a.start_generation();
    EXPECT_TRUE(a.is_running);
    EXPECT_EQ(a.root->windowTitle().toStdString(), std::string(APP_TITLE) + " — Đang chạy…");
    EXPECT_FALSE(a.btn_start->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !a.is_running; }, 180000)) << log_text(a);
    ASSERT_TRUE(wait_until([&] { return a.root->windowTitle().toStdString() == APP_TITLE && !a.render_pending(); }));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(has_file_chip(a, i)) << i << "\n" << log_text(a);
    EXPECT_TRUE(a.merge_btn->isEnabled());
    EXPECT_TRUE(a.btn_start->isEnabled());
    EXPECT_NE(log_text(a).find("Đang khởi tạo…\n"), std::string::npos);
    EXPECT_NE(log_text(a).find("[Varrow] Hoàn tất lô prompts.\n"), std::string::npos);

    // The regeneration submits the row's text as it is now; the video it
    // replaces was made from the text before the edit, so it asks first.
    a.prompts.set_text(2, "A lighthouse in a storm, at dawn");
    QPushButton* again = button_with_text(row_of(a, 2), "Tạo lại prompt này");
    ASSERT_NE(again, nullptr);
    dialogs->answers = {true};
    again->click();
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->boxes.back().text, "Prompt2.mp4 là video của một prompt khác. Thay thế?");
    ASSERT_TRUE(wait_until([&] { return log_text(a).find("[Varrow] Tạo lại Prompt2.mp4 …") != std::string::npos; },
                           10000));
    ASSERT_TRUE(wait_until(
        [&] {
            return a.root->windowTitle().toStdString() == APP_TITLE &&
                   log_text(a).rfind("[Varrow] Tải xong: Prompt2.mp4") > log_text(a).find("Tạo lại Prompt2");
        },
        120000))
        << log_text(a);
    std::ifstream in(DOWNLOADS_DIR() / "Prompt2.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == flow_sim.video_bytes_for_prompt("A lighthouse in a storm, at dawn").value_or("?"));

    a.on_close();
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

// A row's regeneration pressed while a batch runs joins the batch's queue: no
// browser of its own (which would find the profile in use), and the video is
// made from the row's text as it is at the press. While its prompt is in
// flight the row's button waits, and a press that comes all the same is
// refused: it would pay for the prompt twice.
TEST(StartGeneration, RegenerationDuringABatchJoinsIt) {
    testkit::TempWorkDir work{"clipmill-gen"};
    set_resource_dir(work.path());
    sim::SimConfig cfg;
    cfg.generation_ms = 2500;
    sim::FlowSim flow_sim(cfg);
    auto dialogs = std::make_shared<RecordingDialogs>();
    std::atomic<int> starts{0};
    app::AppOptions options;
    options.dialogs = dialogs;
    options.site = flow::FlowSite{flow_sim.base_url(), "accounts.example.invalid"};
    options.timings.job_max = runs::Secs(60);
    options.start_browser = [&starts, real = runs::default_driver_factory()](
                                const fs::path& dir, const std::optional<std::string>& proxy, bool headless, bool gpu) {
        ++starts;
        return real(dir, proxy, headless, gpu);
    };
    auto app = std::make_unique<app::UCLoginApp>(options);
    auto& a = *app;
    fs::create_directories(profile_dir());
    a.use_gpu_var = false;
    // Prompt 2 generates long enough for prompt 1 to be done and made again meanwhile.
    a.prompts.replace_all({{1, "Cánh đồng lúa chín", target_path_for_index(1)},
                           {2, "A lighthouse in a storm [ms=20000]", target_path_for_index(2)}});
    a.render_page(true);
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    auto state_of = [&](int idx) {
        const auto st = a.row_status->status_of(idx);
        return st ? st->state : runs::PromptState::Waiting;
    };

    a.start_generation();
    ASSERT_NE(a.running_batch(), nullptr);
    ASSERT_TRUE(wait_until([&] { return state_of(1) == runs::PromptState::Generating; }, 60000)) << log_text(a);
    // Rows are drawn again as videos land: the button is looked up each time.
    auto again = [&] { return button_with_text(row_of(a, 1), "Tạo lại prompt này"); };
    EXPECT_TRUE(wait_until([&] { return again() && !again()->isEnabled(); })) << "in flight";
    a.regenerate_single(1, "Cánh đồng lúa chín");
    EXPECT_TRUE(wait_until([&] {
        return log_text(a).find("Prompt1 đang được tạo; chờ xong rồi tạo lại.\n") != std::string::npos;
    })) << log_text(a);

    ASSERT_TRUE(wait_until([&] { return state_of(1) == runs::PromptState::Done; }, 60000)) << log_text(a);
    ASSERT_EQ(state_of(2), runs::PromptState::Generating);
    const std::string edited = "Cánh đồng lúa chín lúc hoàng hôn";
    a.prompts.set_text(1, edited);
    ASSERT_TRUE(wait_until([&] { return again() && again()->isEnabled(); }));
    dialogs->answers = {true};  // its video is of the text before the edit
    again()->click();
    EXPECT_TRUE(wait_until([&] { return log_text(a).find("Xếp Prompt1 vào lô để tạo lại.") != std::string::npos; }))
        << log_text(a);

    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 180000)) << log_text(a);
    // The batch's one browser made all three videos, each text sent once.
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(flow_sim.state().submissions.size(), 3u);
    std::ifstream in(DOWNLOADS_DIR() / "Prompt1.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == flow_sim.video_bytes_for_prompt(edited).value_or("?")) << log_text(a);
    ASSERT_TRUE(wait_until([&] { return state_of(1) == runs::PromptState::Done; }));

    a.on_close();
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}
