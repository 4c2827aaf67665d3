// Stopping a paid batch without quitting: "Dừng gửi" sends no more and lets
// what generates finish and download, a second press ends the batch at once,
// and a close while paid videos generate asks first. Real Chromium against
// the Flow simulator, which counts every accepted Create.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "flow_sim/flow_sim.hpp"
#include "runs/batch_run.hpp"
#include "runs/paid_sends.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

struct BatchWindow {
    explicit BatchWindow(int generation_ms, int prompts) {
        set_resource_dir(work.path());
        sim::SimConfig cfg;
        cfg.generation_ms = generation_ms;
        flow_sim = std::make_unique<sim::FlowSim>(cfg);
        app::AppOptions options;
        options.dialogs = dialogs;
        options.site = flow::FlowSite{flow_sim->base_url(), "accounts.example.invalid"};
        options.timings.job_max = runs::Secs(120);
        app = std::make_unique<app::UCLoginApp>(options);
        fs::create_directories(profile_dir());
        app->use_gpu_var = false;
        std::vector<PromptItem> items;
        for (int i = 1; i <= prompts; ++i)
            items.push_back({i, "a paid lantern " + std::to_string(i), target_path_for_index(i)});
        app->prompts.replace_all(items);
        app->render_page(true);
        wait_until([&] { return !app->render_pending(); });
    }
    ~BatchWindow() {
        app->on_close();
        app.reset();
        flush_deferred_deletes();
        set_resource_dir(executable_dir());
    }
    std::size_t sent() const { return flow_sim->state().submissions.size(); }
    bool video_of(int i) const { return fs::exists(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")); }

    testkit::TempWorkDir work{"clipmill-stop"};
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::unique_ptr<sim::FlowSim> flow_sim;
    std::unique_ptr<app::UCLoginApp> app;
};

}  // namespace

TEST(StopSending, TheFirstPressLetsPaidVideosFinishTheSecondStopsAtOnce) {
    BatchWindow w(4000, 8);
    auto& a = *w.app;
    EXPECT_FALSE(a.btn_stop_sending->isEnabled()) << "nothing runs yet";
    a.start_generation();
    ASSERT_TRUE(wait_until([&] { return w.sent() >= 2; }, 90000)) << log_text(a);
    ASSERT_TRUE(a.btn_stop_sending->isEnabled());
    EXPECT_EQ(a.btn_stop_sending->text(), QString::fromUtf8("Dừng gửi"));
    a.btn_stop_sending->click();
    EXPECT_EQ(a.btn_stop_sending->text(), QString::fromUtf8("Dừng ngay"));
    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 120000)) << log_text(a);
    const auto st = w.flow_sim->state();
    ASSERT_LT(st.submissions.size(), 8u) << "every prompt was sent all the same";
    for (std::size_t i = 1; i <= 8; ++i) {
        bool paid = false;
        for (const auto& s : st.submissions) paid = paid || s.prompt == "a paid lantern " + std::to_string(i);
        EXPECT_EQ(w.video_of(static_cast<int>(i)), paid) << "Prompt" << i << "\n" << log_text(a);
    }
    EXPECT_FALSE(a.shutdown.is_set()) << "the program goes on";
    EXPECT_FALSE(a.btn_stop_sending->isEnabled());
    EXPECT_TRUE(a.btn_start->isEnabled());

    // The next batch picks up where this one stopped, and a second press
    // ends it at once with its paid sends kept for the run after.
    a.start_generation();
    const std::size_t before = w.sent();
    ASSERT_TRUE(wait_until([&] { return w.sent() >= before + 1; }, 90000)) << log_text(a);
    a.btn_stop_sending->click();
    a.btn_stop_sending->click();
    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 30000)) << log_text(a);
    EXPECT_NE(log_text(a).find("Dừng ngay"), std::string::npos);
    EXPECT_EQ(log_text(a).find("Trình duyệt đã ngừng"), std::string::npos) << log_text(a);
    EXPECT_GE(runs::PaidSends(runs::paid_sends_folder()).open().size(), 1u);
    EXPECT_FALSE(a.shutdown.is_set());
}

// "Dừng & Thoát" while paid videos generate: "Hủy" keeps everything going,
// "Chờ tải xong" sends nothing more and ends the program once they are kept.
TEST(StopSending, ACloseWhilePaidVideosGenerateAsksFirst) {
    BatchWindow w(6000, 6);
    auto& a = *w.app;
    a.start_generation();
    ASSERT_TRUE(wait_until([&] { return w.sent() >= 2; }, 90000)) << log_text(a);
    pump(1500);  // the results are claimed
    w.dialogs->choice_answers = {"Hủy"};
    a.btn_stop->click();
    ASSERT_FALSE(w.dialogs->boxes.empty());
    EXPECT_EQ(w.dialogs->boxes.back().kind, "choice");
    EXPECT_EQ(w.dialogs->last_choices, (std::vector<std::string>{"Chờ tải xong", "Thoát ngay", "Hủy"}));
    const std::string asked = w.dialogs->boxes.back().text;
    EXPECT_EQ(asked.rfind("Còn ", 0), 0u) << asked;
    EXPECT_NE(asked.find(" video đã trả credit đang tạo."), std::string::npos) << asked;
    EXPECT_FALSE(a.shutdown.is_set());
    EXPECT_TRUE(a.is_running);

    w.dialogs->choice_answers = {"Chờ tải xong"};
    a.btn_stop->click();
    EXPECT_FALSE(a.shutdown.is_set()) << "closed before the paid videos were fetched";
    ASSERT_TRUE(wait_until([&] { return a.shutdown.is_set(); }, 120000)) << log_text(a);
    const auto st = w.flow_sim->state();
    EXPECT_LT(st.submissions.size(), 6u);
    for (std::size_t i = 1; i <= st.submissions.size(); ++i) EXPECT_TRUE(w.video_of(static_cast<int>(i))) << i;
    EXPECT_TRUE(runs::PaidSends(runs::paid_sends_folder()).open().empty());
}

// A Flow address nobody answers, given in "Địa chỉ Flow": the batch goes
// there (not to the built-in address), sends nothing, and ends with an error
// box and a header notice that say so, not "0 xong, 0 lỗi".
TEST(WindowRunEnd, AnUnreachableFlowIsAnErrorBox) {
    BatchWindow w(1000, 2);
    auto& a = *w.app;
    std::string dead;
    {
        sim::FlowSim gone;
        dead = gone.base_url();
    }
    auto* field = a.root->findChild<QLineEdit*>("flowUrl");
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromStdString(dead));
    a.start_generation();
    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 90000)) << log_text(a);
    ASSERT_TRUE(wait_until([&] { return !a.batch_notice->isHidden(); }, 5000));
    EXPECT_TRUE(a.batch_notice->text().startsWith(QString::fromUtf8("Không mở được Flow"))) << a.batch_notice->text().toStdString();
    bool boxed = false;
    for (const auto& b : w.dialogs->boxes) boxed = boxed || (b.kind == "error" && b.title == "Không mở được Flow");
    EXPECT_TRUE(boxed);
    EXPECT_EQ(w.sent(), 0u);
    EXPECT_NE(log_text(a).find("Địa chỉ Flow: " + dead), std::string::npos) << log_text(a);
}

// "Thử lại các dòng lỗi" sends the failed rows again, and only them: the
// rows already made are not sent, nor are they counted as left unsent.
TEST(WindowRunEnd, RetryingTheFailedRowsSendsOnlyThem) {
    BatchWindow w(600, 0);
    auto& a = *w.app;
    a.prompts.replace_all({{1, "a calm pond", target_path_for_index(1)},
                           {2, "a storm at sea [fail]", target_path_for_index(2)},
                           {3, "a quiet street", target_path_for_index(3)}});
    a.render_page(true);
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_FALSE(a.retry_failed_btn->isEnabled());
    a.start_generation();
    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 120000)) << log_text(a);
    ASSERT_TRUE(wait_until([&] { return a.retry_failed_btn->isEnabled(); }, 5000)) << log_text(a);
    EXPECT_EQ(a.failed_rows(), std::vector<int>{2});
    ASSERT_EQ(w.sent(), 3u);

    a.prompts.set_text(2, "a storm at sea");
    a.retry_failed_btn->click();
    ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 120000)) << log_text(a);
    const auto st = w.flow_sim->state();
    ASSERT_EQ(st.submissions.size(), 4u) << log_text(a);
    EXPECT_EQ(st.submissions.back().prompt, "a storm at sea");
    EXPECT_TRUE(w.video_of(2));
    ASSERT_TRUE(wait_until([&] { return !a.batch_notice->isHidden(); }, 5000));
    EXPECT_EQ(a.batch_notice->text().toStdString(), "Xong lô: 1 video, 0 lỗi.");
    EXPECT_TRUE(a.failed_rows().empty());
}
