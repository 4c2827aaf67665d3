// What the window shows of a run as it goes: the state label of each row and
// the batch's line in the list header, fed by the engines' reports from their
// own threads; the end-of-batch word; the account list and its checks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>

#include "app/account_list.hpp"
#include "app/batch_notice.hpp"
#include "app/row_status_board.hpp"
#include "app/window_run_host.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;
using runs::FailReason;
using runs::PromptState;
using runs::PromptStatus;
using Clock = std::chrono::steady_clock;

namespace {

QLabel* state_label(const app::UCLoginApp& a, int idx) {
    return qobject_cast<QLabel*>(child_named(row_of(a, idx), "rowState"));
}

// The label's text when it is shown; "" when hidden.
std::string shown_state(const app::UCLoginApp& a, int idx) {
    QLabel* l = state_label(a, idx);
    if (!l) return "<no row>";
    return l->isVisible() ? l->text().toStdString() : "";
}

PromptStatus status(int idx, PromptState state, FailReason reason = FailReason::None) {
    PromptStatus s;
    s.index = idx;
    s.state = state;
    s.reason = reason;
    s.who = PROFILE_NAME;
    return s;
}

// Reports from a thread of their own, as a run's workers send them.
void report_from_thread(const std::function<void()>& fn) { std::thread(fn).join(); }

}  // namespace

// Reports change only the labels of the rows concerned: the rows, their
// buttons and the labels themselves stay the same widgets, and the page is
// not drawn again. States of rows off the page show once their page does.
TEST(RowStates, ReportsRelabelTheRowsInPlace) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(40);  // page 1: prompts 1 to 30
    app::WindowRunHost host(a);
    QWidget* row3 = row_of(a, 3);
    QLabel* label3 = state_label(a, 3);
    QPushButton* regen3 = button_with_text(row3, "Tạo lại prompt này");
    ASSERT_NE(label3, nullptr);
    EXPECT_EQ(shown_state(a, 3), "");

    struct Case {
        int idx;
        PromptStatus st;
        std::string label;
        runs::Tone tone;
    };
    auto generating = status(3, PromptState::Generating);
    generating.since = Clock::now() - std::chrono::seconds(42);
    auto downloading = status(5, PromptState::Downloading);
    downloading.bytes = 63;
    downloading.total = 100;
    const std::vector<Case> cases = {
        {3, generating, "Đang tạo 0:42", runs::Tone::Busy},
        {5, downloading, "Đang tải 63%", runs::Tone::Busy},
        {7, status(7, PromptState::Failed, FailReason::NotReady), "Lỗi: không sẵn sàng", runs::Tone::Bad},
        {8, status(8, PromptState::Done), "Xong", runs::Tone::Good},
        {9, status(9, PromptState::SkippedOtherPrompt), "Khác prompt", runs::Tone::Bad},
    };
    report_from_thread([&] {
        for (const auto& c : cases) host.prompt_status(c.st);
        host.prompt_status(status(35, PromptState::Done));  // on page 2
    });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 9) == "Khác prompt"; }));
    for (const auto& c : cases) {
        EXPECT_EQ(shown_state(a, c.idx), c.label) << c.idx;
        EXPECT_EQ(state_label(a, c.idx)->palette().color(QPalette::WindowText), QColor(app::tone_colour(c.tone)))
            << c.idx;
    }
    EXPECT_FALSE(a.render_pending());
    EXPECT_EQ(row_of(a, 3), row3);
    EXPECT_EQ(state_label(a, 3), label3);
    EXPECT_EQ(button_with_text(row3, "Tạo lại prompt này"), regen3);
    EXPECT_EQ(row_indexes(a).size(), 30u);
    EXPECT_EQ(shown_state(a, 4), "");

    // A later state of the same prompt replaces the label's text.
    report_from_thread([&] { host.prompt_status(status(3, PromptState::Done)); });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 3) == "Xong"; }));
    EXPECT_EQ(state_label(a, 3), label3);

    a.next_page();
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(shown_state(a, 35), "Xong");
    EXPECT_EQ(shown_state(a, 36), "");
    a.prev_page();
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(shown_state(a, 7), "Lỗi: không sẵn sàng");
}

// A generating row's clock moves once a second without a new report.
TEST(RowStates, GeneratingLabelsTick) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(3);
    app::WindowRunHost host(a);
    auto st = status(2, PromptState::Generating);
    st.since = Clock::now() - std::chrono::seconds(5);
    report_from_thread([&] { host.prompt_status(st); });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 2) == "Đang tạo 0:05"; }));
    EXPECT_TRUE(wait_until([&] { return shown_state(a, 2) == "Đang tạo 0:06"; }, 2500)) << shown_state(a, 2);
}

// A burst of download progress is applied in a few flushes, not one posted
// call per report, and the label ends on the last one.
TEST(RowStates, BurstsAreCoalesced) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(5);
    app::WindowRunHost host(a);
    const std::size_t before = a.row_status->flush_count();
    report_from_thread([&] {
        for (int step = 1; step <= 400; ++step) {
            for (int idx = 1; idx <= 5; ++idx) {
                auto st = status(idx, PromptState::Downloading);
                st.bytes = step;
                st.total = 400;
                host.prompt_status(st);
            }
        }
    });
    ASSERT_TRUE(wait_until([&] {
        for (int idx = 1; idx <= 5; ++idx)
            if (shown_state(a, idx) != "Đang tải 100%") return false;
        return true;
    }));
    pump(3 * app::RowStatusBoard::FLUSH_MS);
    EXPECT_LE(a.row_status->flush_count() - before, 3u);
}

// The header shows the batch's line and bar while it runs, from its start
// to its summary; the summary's word reaches the log where there is no tray.
TEST(BatchHeader, FollowsTheBatchAndHidesAtItsEnd) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(10);
    app::WindowRunHost host(a);
    EXPECT_FALSE(a.batch_line->isVisible());
    EXPECT_FALSE(a.batch_bar->isVisible());

    report_from_thread([&] {
        host.run_started(10, false);
        host.prompt_status(status(1, PromptState::Skipped));
        host.prompt_status(status(2, PromptState::Done));
        host.prompt_status(status(3, PromptState::Failed, FailReason::FailedCard));
        host.prompt_status(status(4, PromptState::Generating));
        host.prompt_status(status(5, PromptState::Submitting));
    });
    ASSERT_TRUE(wait_until([&] { return a.batch_line->isVisible(); }));
    EXPECT_EQ(a.batch_line->text().toStdString(), "2/10 xong · 1 lỗi · 2 đang tạo");
    EXPECT_TRUE(a.batch_bar->isVisible());
    EXPECT_EQ(a.batch_bar->maximum(), 10);
    EXPECT_EQ(a.batch_bar->value(), 3);

    // A new batch forgets the states of the last one.
    report_from_thread([&] {
        host.run_started(10, false);
        host.prompt_status(status(6, PromptState::Done));
    });
    ASSERT_TRUE(wait_until([&] { return a.batch_line->text().startsWith("1/10 xong · 0 lỗi"); }));
    EXPECT_EQ(shown_state(a, 2), "");
    EXPECT_EQ(shown_state(a, 6), "Xong");

    runs::RunSummary summary;
    summary.done = 7;
    summary.failed = 2;
    report_from_thread([&] { host.run_summary(summary); });
    ASSERT_TRUE(wait_until([&] { return !a.batch_line->isVisible(); }));
    EXPECT_FALSE(a.batch_bar->isVisible());
    // Row states outlive the batch.
    EXPECT_EQ(shown_state(a, 6), "Xong");
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_TRUE(wait_until([&] { return log_text(a).find("Xong lô: 7 video, 2 lỗi.\n") != std::string::npos; }))
            << log_text(a);
    }
    // A regeneration of its own shows on its row only.
    report_from_thread([&] {
        host.run_started(1, true);
        auto st = status(4, PromptState::Waiting);
        st.regeneration = true;
        host.prompt_status(st);
    });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 4) == "Chờ tạo lại"; }));
    EXPECT_FALSE(a.batch_line->isVisible());
}

// At a batch's end (a stop, a block, a dead browser) nothing works on a
// prompt still waiting, submitting, generating or downloading: its row says
// "Đã dừng". Final states stay.
TEST(RowStates, BatchEndStopsWhatWasUnfinished) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(8);
    app::WindowRunHost host(a);
    auto regen = status(7, PromptState::Waiting);
    regen.regeneration = true;
    report_from_thread([&] {
        host.run_started(8, false);
        host.prompt_status(status(1, PromptState::Waiting));
        host.prompt_status(status(2, PromptState::Submitting));
        host.prompt_status(status(3, PromptState::Generating));
        host.prompt_status(status(4, PromptState::Downloading));
        host.prompt_status(status(5, PromptState::Done));
        host.prompt_status(status(6, PromptState::Failed, FailReason::NoCard));
        host.prompt_status(regen);
        host.prompt_status(status(8, PromptState::SkippedOtherPrompt));
    });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 8) == "Khác prompt"; }));
    EXPECT_EQ(shown_state(a, 7), "Chờ tạo lại");
    runs::RunSummary summary;
    summary.stopped = true;
    report_from_thread([&] { host.run_summary(summary); });
    ASSERT_TRUE(wait_until([&] { return !a.batch_line->isVisible(); }));
    const std::vector<std::string> want = {"Đã dừng", "Đã dừng", "Đã dừng", "Đã dừng", "Xong",
                                           "Lỗi: không thấy card", "Đã dừng", "Khác prompt"};
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(shown_state(a, i), want[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_EQ(a.row_status->status_of(3)->state, PromptState::Stopped);
    // The generating row's clock no longer ticks it back to "Đang tạo".
    pump(app::RowStatusBoard::TICK_MS + 200);
    EXPECT_EQ(shown_state(a, 3), "Đã dừng");
}

// The states belong to the list they were reported for: a new file's rows
// start without them, and a deleted video's row loses its own.
TEST(RowStates, ANewListOrADeletedVideoForgetsThem) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    write_file(DOWNLOADS_DIR() / "Prompt1.mp4", "v");
    f.load_items(3);
    app::WindowRunHost host(a);
    report_from_thread([&] {
        host.prompt_status(status(1, PromptState::Done));
        host.prompt_status(status(2, PromptState::Failed, FailReason::NotReady));
        host.prompt_status(status(3, PromptState::Done));
    });
    ASSERT_TRUE(wait_until([&] { return shown_state(a, 3) == "Xong"; }));

    f.dialogs->answers = {true};
    button_with_text(row_of(a, 1), QString::fromUtf8("Xóa"))->click();
    ASSERT_TRUE(wait_until([&] { return child_named(row_of(a, 1), "noVideo") != nullptr; }));
    EXPECT_EQ(shown_state(a, 1), "");
    EXPECT_EQ(a.row_status->status_of(1), std::nullopt);
    EXPECT_EQ(shown_state(a, 2), "Lỗi: không sẵn sàng");

    const fs::path file = f.work.path() / "next.txt";
    write_file(file, "một\nhai\nba\n");
    a.load_prompts_file(u8string(file));
    ASSERT_TRUE(wait_until([&] { return a.prompts.at(1)->text == "một" && !a.render_pending(); }));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(shown_state(a, i), "") << i;
    EXPECT_EQ(a.row_status->status_of(2), std::nullopt);
}

// A saved video changes its own row: the other rows, and where the list is
// scrolled to, stay as they were.
TEST(RowStates, ASavedVideoRedrawsOnlyItsRow) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(30);
    QWidget* row3 = row_of(a, 3);
    QWidget* row20 = row_of(a, 20);
    pump(50);  // laid out
    a.list_frame->verticalScrollBar()->setValue(a.list_frame->verticalScrollBar()->maximum());
    const int scrolled = a.list_frame->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    write_file(DOWNLOADS_DIR() / "Prompt3.mp4", "v");
    write_file(DOWNLOADS_DIR() / "Prompt20.mp4", "v");
    report_from_thread([&] {
        app::WindowRunHost host(a);
        host.refresh_prompt_row_after_save(3);
        host.refresh_prompt_row_after_save(20);
    });
    ASSERT_TRUE(wait_until([&] { return a.merge_btn->isEnabled(); }));
    EXPECT_EQ(row_of(a, 3), row3);
    EXPECT_EQ(row_of(a, 20), row20);
    EXPECT_FALSE(a.render_pending());
    auto* name = qobject_cast<QLabel*>(child_named(row3, "fileName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Prompt3.mp4");
    EXPECT_NE(button_with_text(row20, QString::fromUtf8("Xem")), nullptr);
    flush_deferred_deletes();
    EXPECT_EQ(child_named(row3, "noVideo"), nullptr);
    EXPECT_NE(child_named(row_of(a, 4), "noVideo"), nullptr);
    EXPECT_EQ(a.list_frame->verticalScrollBar()->value(), scrolled);
}

// The time left counts down between reports: five prompts generating and
// four waiting, one prompt measured at 100 s.
TEST(BatchHeader, TimeLeftMovesWithoutReports) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    f.load_items(10);
    app::WindowRunHost host(a);
    report_from_thread([&] {
        const auto now = Clock::now();
        host.run_started(10, false);
        host.slots_working(PROFILE_NAME, 5);
        auto first = status(1, PromptState::Done);
        first.since = now - std::chrono::seconds(100);
        host.prompt_status(first);
        for (int i = 2; i <= 6; ++i) {
            auto st = status(i, PromptState::Generating);
            st.since = now - std::chrono::seconds(10);
            host.prompt_status(st);
        }
    });
    ASSERT_TRUE(wait_until([&] { return a.batch_line->text().startsWith("1/10 xong · 0 lỗi · 5 đang tạo · còn ~3:"); }))
        << a.batch_line->text().toStdString();
    const QString first = a.batch_line->text();
    const std::size_t flushes = a.row_status->flush_count();
    ASSERT_TRUE(wait_until([&] { return a.batch_line->text() != first; }, 3000))
        << first.toStdString() << " stood still";
    EXPECT_EQ(a.row_status->flush_count(), flushes) << "no report came meanwhile";
    EXPECT_TRUE(a.batch_line->text().startsWith("1/10 xong · 0 lỗi · 5 đang tạo · còn ~3:"))
        << a.batch_line->text().toStdString();
}

TEST(BatchHeader, NoticeTexts) {
    struct Case {
        runs::RunSummary s;
        std::string text;
    };
    runs::RunSummary plain;
    plain.done = 12;
    plain.failed = 1;
    runs::RunSummary stopped = plain;
    stopped.stopped = true;
    runs::RunSummary blocked = plain;
    blocked.blocked = true;
    runs::RunSummary changed = plain;
    changed.page_changed = true;
    runs::RunSummary none;
    none.not_started = true;
    // What needs the user's action is said, not only the counts.
    runs::RunSummary capped = plain;
    capped.not_sent = 7;
    capped.unsent_reasons = {"đã chạm mức credit tối đa", "Flow đã chặn tài khoản"};
    capped.other_prompt = 2;
    capped.paid_unfetched = 3;
    runs::RunSummary user_stop = plain;
    user_stop.stopped_by_user = true;
    user_stop.not_sent = 4;
    user_stop.unsent_reasons = {"đã dừng gửi theo yêu cầu"};
    runs::RunSummary unreachable;
    unreachable.unreachable = true;
    unreachable.not_sent = 5;
    unreachable.unsent_reasons = {"không mở được Flow"};
    const std::vector<Case> cases = {
        {capped, "Xong lô: 12 video, 1 lỗi. 7 prompt chưa gửi (đã chạm mức credit tối đa; Flow đã chặn tài khoản). "
                 "2 dòng bỏ qua vì file là video của prompt khác. 3 video đã trả credit chưa tải: chạy lại lô để lấy."},
        {user_stop, "Đã dừng lô: 12 video, 1 lỗi. 4 prompt chưa gửi (đã dừng gửi theo yêu cầu)."},
        {unreachable, "Không mở được Flow: chưa gửi prompt nào. Kiểm tra mạng hoặc 'Địa chỉ Flow' rồi chạy lại."},
        {plain, "Xong lô: 12 video, 1 lỗi."},
        {stopped, "Đã dừng lô: 12 video, 1 lỗi."},
        {blocked, "Xong lô: 12 video, 1 lỗi. Flow đã chặn tài khoản."},
        {changed, "Xong lô: 12 video, 1 lỗi. Trang Flow có thể đã đổi: đã ngừng gửi để khỏi tốn credit."},
        {none, "Lô không chạy được: xem nhật ký."},
    };
    for (const auto& c : cases) EXPECT_EQ(app::batch_notice_text(c.s), c.text);
}

// The list holds the profile folders with valid names, the default first
// even before its folder exists, and only the default checked.
TEST(Accounts, ListsTheProfileFolders) {
    AppFixture f;
    auto& a = *f.app;
    EXPECT_EQ(a.accounts->names(), std::vector<std::string>{PROFILE_NAME});
    for (const char* dir : {"beta_2", "Alpha", "bad name"}) fs::create_directories(f.work.path() / "uc_profiles" / dir);
    write_file(f.work.path() / "uc_profiles" / "Gamma", "a file, not a profile");
    a.accounts->refresh();
    EXPECT_EQ(a.accounts->names(), (std::vector<std::string>{PROFILE_NAME, "Alpha", "beta_2"}));
    EXPECT_EQ(a.accounts->checked(), std::vector<std::string>{PROFILE_NAME});
    EXPECT_EQ(a.accounts->selected(), PROFILE_NAME);

    // Checks and the current row outlive a refresh.
    a.accounts->set_checked("beta_2", true);
    a.accounts->select("Alpha");
    fs::create_directories(f.work.path() / "uc_profiles" / "Zeta");
    a.accounts->refresh();
    EXPECT_EQ(a.accounts->checked(), (std::vector<std::string>{PROFILE_NAME, "beta_2"}));
    EXPECT_EQ(a.accounts->selected(), "Alpha");
    EXPECT_EQ(a.accounts->names(), (std::vector<std::string>{PROFILE_NAME, "Alpha", "Zeta", "beta_2"}));
}

// A name that could not be a folder of its own is refused with a box, and no
// sign-in starts.
TEST(Accounts, BadNamesAreRefused) {
    AppFixture f;
    auto& a = *f.app;
    for (const std::string& name :
         std::vector<std::string>{"hai từ", "../up", "a/b", "Tài", "x y", std::string(65, 'a'), "semi;colon"}) {
        f.dialogs->boxes.clear();
        f.dialogs->next_text = name;
        a.btn_add_account->click();
        ASSERT_EQ(f.dialogs->boxes.size(), 2u) << name;
        EXPECT_EQ(f.dialogs->boxes[0].kind, "text");
        EXPECT_EQ(f.dialogs->boxes[0].title, "Thêm tài khoản");
        EXPECT_EQ(f.dialogs->boxes[1].kind, "error");
        EXPECT_EQ(f.dialogs->boxes[1].title, "Tên không hợp lệ");
        EXPECT_NE(f.dialogs->boxes[1].text.find(name), std::string::npos) << f.dialogs->boxes[1].text;
        EXPECT_EQ(a.accounts->names(), std::vector<std::string>{PROFILE_NAME}) << name;
        EXPECT_TRUE(a.btn_login->isEnabled()) << name;
    }
    EXPECT_FALSE(fs::exists(f.work.path() / "up"));
    // A Windows device name is told as such, not as a letter fault.
    for (const char* name : {"CON", "nul", "Com1", "LPT9"}) {
        f.dialogs->boxes.clear();
        f.dialogs->next_text = name;
        a.btn_add_account->click();
        ASSERT_EQ(f.dialogs->boxes.size(), 2u) << name;
        EXPECT_NE(f.dialogs->boxes[1].text.find("Windows dành tên này cho một thiết bị"), std::string::npos)
            << f.dialogs->boxes[1].text;
        EXPECT_EQ(f.dialogs->boxes[1].text.find("Chỉ dùng chữ cái"), std::string::npos) << name;
    }
    // Cancelled, or only blanks: nothing at all.
    for (const std::optional<std::string>& answer : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
        f.dialogs->boxes.clear();
        f.dialogs->next_text = answer;
        a.btn_add_account->click();
        EXPECT_EQ(f.dialogs->boxes.size(), 1u);
        EXPECT_TRUE(a.btn_login->isEnabled());
    }
}

// "Bắt đầu tạo" checks every checked account's folder and names the missing ones.
TEST(Accounts, StartNamesTheMissingProfiles) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    fs::create_directories(profile_dir());
    fs::create_directories(f.work.path() / "uc_profiles" / "Alpha");
    a.accounts->refresh();
    a.accounts->add("Beta");  // listed and checked, not signed in yet
    a.accounts->set_checked("Alpha", true);
    a.start_generation();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Thiếu bước");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Chưa có profile: Beta. Chọn tài khoản rồi bấm 'Đăng nhập' trước.");
    EXPECT_FALSE(a.is_running);
    EXPECT_EQ(a.running_batch(), nullptr);

    for (const auto& n : a.accounts->names()) a.accounts->set_checked(n, false);
    f.dialogs->boxes.clear();
    a.start_generation();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Thiếu bước");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Hãy đánh dấu ít nhất một tài khoản trong danh sách 'Tài khoản'.");
    EXPECT_FALSE(a.is_running);
}
