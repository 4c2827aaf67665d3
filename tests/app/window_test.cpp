// The main window's controls, their texts and their defaults, and the values
// they are bound to.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QListWidget>
#include <QSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "app/account_list.hpp"
#include "app/widgets.hpp"
#include "app_test_support.hpp"
#include "core/profiles.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

// Gives the entries in index order, so one comparison with a list checks the texts, their number
// and their order together.
QStringList items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// Finds a combo box by its first entry, not by what is selected, so the same lookup still works
// after a test has picked another entry. Empty boxes are skipped before entry 0 is read. The
// result is null when nothing matches, and tests that chain a call onto it count on that entry
// staying first in its menu.
QComboBox* combo_holding(QWidget* root, const QString& first_item) {
    for (auto* c : root->findChildren<QComboBox*>()) {
        if (c->count() > 0 && c->itemText(0) == first_item) return c;
    }
    return nullptr;
}

// Matches the whole caption exactly, and gives null when no box has it; a changed caption must be
// changed in the tests that look it up too.
QCheckBox* check_box(QWidget* root, const QString& text) {
    for (auto* c : root->findChildren<QCheckBox*>()) {
        if (c->text() == text) return c;
    }
    return nullptr;
}

// Compares the full text, line breaks and trailing spaces included, and looks through hidden
// labels as well as shown ones.
bool has_label(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>()) {
        if (l->text() == text) return true;
    }
    return false;
}

}  // namespace

// The texts and values are read before the window is shown; only the log's height and the scroll
// range need a real layout, so they come after show().
TEST(Window, ControlsAndTheirDefaults) {
    AppFixture f;
    auto& a = *f.app;
    QWidget* w = a.root;
    EXPECT_EQ(w->windowTitle().toStdString(), APP_TITLE);
    EXPECT_EQ(w->size(), QSize(1180, 780));

    EXPECT_EQ(a.btn_login->text(), QString::fromUtf8("Đăng nhập"));
    EXPECT_EQ(a.btn_login->height(), 40);
    EXPECT_EQ(a.btn_start->text(), QString::fromUtf8("Bắt đầu tạo"));
    // A single ampersand in a Qt button marks a shortcut letter, so a literal one is stored
    // doubled, and text() gives back the stored form.
    EXPECT_EQ(a.btn_stop->text(), QString::fromUtf8("Dừng && Thoát"));  // shown as "Dừng & Thoát"
    EXPECT_NE(button_with_text(w, QString::fromUtf8("Chọn file prompts")), nullptr);
    EXPECT_NE(button_with_text(w, QString::fromUtf8("⟵ Trước")), nullptr);
    EXPECT_NE(button_with_text(w, QString::fromUtf8("Sau ⟶")), nullptr);
    EXPECT_EQ(a.merge_btn->text(), QString::fromUtf8("Ghép video && xem"));
    EXPECT_FALSE(a.merge_btn->isEnabled());

    for (const char* label : {"Điều khiển", "Model", "Tỷ lệ khung hình", "Danh sách prompt (nhẹ & phân trang)",
                              "Kích thước trang", "Logs",
                              "- Bản vá headless: tự chụp màn hình khi treo \n- Nếu máy yếu, giảm kích thước trang xuống 20."}) {
        EXPECT_TRUE(has_label(w, QString::fromUtf8(label))) << label;
    }

    // This lookup has no object name and takes the first line edit Qt's search reaches. The window
    // holds others, such as "flowUrl", so the placeholder proves that the quick prompt was found.
    auto* quick = w->findChild<QLineEdit*>();
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->placeholderText(), QString::fromUtf8("Nhập 1 prompt nhanh…"));
    EXPECT_EQ(quick->text(), QString());

    // The models both page descriptions offer, the older page's first.
    auto* model = combo_holding(w, QString::fromUtf8("Mặc định"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(items(model), QStringList({QString::fromUtf8("Mặc định"), "Veo 3 - Fast", "Veo 3 - High", "Veo 2",
                                         "Veo 2 - Fast", "Veo 3.1 - Lite", "Veo 3.1 - Fast", "Veo 3.1 - Quality",
                                         "Omni 1.1 Flash"}));
    EXPECT_EQ(model->currentText(), QString::fromUtf8("Mặc định"));
    auto* aspect = combo_holding(w, QString::fromUtf8("Khổ ngang (16:9)"));
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(items(aspect), QStringList({QString::fromUtf8("Khổ ngang (16:9)"), QString::fromUtf8("Khổ dọc (9:16)")}));
    EXPECT_EQ(items(a.page_size_opt), QStringList({"20", "30", "40", "60"}));
    EXPECT_EQ(a.page_size_opt->currentText(), "30");

    auto* hidden = check_box(w, QString::fromUtf8("Chạy ẩn (Headless)"));
    auto* gpu = check_box(w, QString::fromUtf8("Dùng GPU nếu có"));
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(gpu, nullptr);
    EXPECT_TRUE(hidden->isChecked());
    EXPECT_TRUE(gpu->isChecked());

    EXPECT_TRUE(a.log_box->isReadOnly());
    // Where the window has room, the log keeps its full height.
    a.root->show();
    // Sizes settle only once the event loop has handled the show and layout events; before that
    // the height is not the one a user sees.
    QTest::qWait(20);
    EXPECT_EQ(a.log_box->height(), 220);
    // At the designed size every control shows without scrolling.
    auto* controls = a.root->findChild<QScrollArea*>("controlScroll");
    ASSERT_NE(controls, nullptr);
    // A scroll bar whose maximum is 0 has nothing to scroll: the controls fit in the view whole.
    EXPECT_EQ(controls->verticalScrollBar()->maximum(), 0);
    // An empty list still counts as one page, so the label never reads 1/0.
    EXPECT_EQ(a.page_info->text().toStdString(), "Trang 1/1 (Tổng 0)");
    EXPECT_TRUE(row_indexes(a).empty());

    // Defaults of the values behind the controls.
    EXPECT_EQ(a.model_var, "Mặc định");
    EXPECT_EQ(a.aspect_var, "Khổ ngang (16:9)");
    EXPECT_TRUE(a.run_hidden_var);
    EXPECT_TRUE(a.use_gpu_var);
    EXPECT_EQ(a.page_size_var, PAGE_SIZE_DEFAULT);
    EXPECT_EQ(a.proxy_var, "");
    EXPECT_EQ(a.current_page.load(), 1);
}

// Each control is changed through its widget and the bound value is read right after, with no
// event loop in between. The binding therefore has to write the value during the setter call
// itself.
TEST(Window, ControlsWriteTheirValues) {
    AppFixture f;
    auto& a = *f.app;
    QWidget* w = a.root;
    w->findChild<QLineEdit*>()->setText(QString::fromUtf8("Một con mèo"));
    EXPECT_EQ(a.prompt_var, "Một con mèo");
    // setCurrentText() on a menu that can't be edited only picks an entry that exists; with a text
    // not on the list the selection would stay and the next check would fail.
    combo_holding(w, QString::fromUtf8("Mặc định"))->setCurrentText("Veo 2");
    EXPECT_EQ(a.resolve_model_choice(), std::optional<std::string>("Veo 2"));
    combo_holding(w, QString::fromUtf8("Khổ ngang (16:9)"))->setCurrentIndex(1);
    EXPECT_EQ(a.aspect_var, "Khổ dọc (9:16)");

    // "Tải về" and the credit cap beside the accounts.
    auto* download = combo_holding(w, QString("720p"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(items(download), QStringList({"720p", "1080p"}));
    download->setCurrentText("1080p");
    EXPECT_EQ(a.download_var, "1080p");
    auto* cap = w->findChild<QSpinBox*>("maxCredits");
    ASSERT_NE(cap, nullptr);
    // At 0 the box shows words instead of the number, and the value behind it tests false, which
    // stands for no cap.
    EXPECT_EQ(cap->text(), QString::fromUtf8("Không giới hạn"));
    EXPECT_FALSE(a.max_credits_var);
    cap->setValue(300);
    EXPECT_EQ(a.max_credits_var, 300);
    // Going back to 0 must remove the cap of 300, not set a cap of zero credits.
    cap->setValue(0);
    EXPECT_FALSE(a.max_credits_var);

    // An account's last balance shows beside its name; the name stays what it is.
    a.accounts->set_balance("Varrow", 980);
    // The balance belongs to the row's text only. names() and checked() must still give the bare
    // "Varrow", the form set_balance() and set_checked() take; reading names back from the row
    // text would yield "Varrow — 980 credit".
    const auto* row = a.accounts->widget()->item(0);
    EXPECT_EQ(row->text(), QString::fromUtf8("Varrow — 980 credit"));
    EXPECT_EQ(a.accounts->names(), std::vector<std::string>{"Varrow"});
    EXPECT_EQ(a.accounts->checked(), std::vector<std::string>{"Varrow"});
    a.accounts->refresh();
    EXPECT_EQ(a.accounts->widget()->item(0)->text(), QString::fromUtf8("Varrow — 980 credit")) << "kept through a refresh";
    check_box(w, QString::fromUtf8("Chạy ẩn (Headless)"))->setChecked(false);
    check_box(w, QString::fromUtf8("Dùng GPU nếu có"))->setChecked(false);
    EXPECT_FALSE(a.run_hidden_var);
    EXPECT_FALSE(a.use_gpu_var);
}

// The keys go to the focused widget as real key events, so this checks the behaviour itself, not
// just the read-only flag.
TEST(Window, TypingIntoTheLogViewChangesNothing) {
    AppFixture f;
    f.app->root->show();
    f.app->log_box->setFocus();
    QTest::keyClicks(f.app->log_box, "typed");
    EXPECT_EQ(f.app->log_box->toPlainText(), QString());
}

// Only the right pane takes extra width; only the list takes extra height.
TEST(Window, ResizingStretchesTheRightPaneAndTheList) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    QWidget* panel = child_named(a.root, "controlPanel");
    QWidget* pane = child_named(a.root, "rightPane");
    ASSERT_TRUE(panel && pane);
    QTest::qWait(20);
    // The sizes are taken after the first layout has settled, as the base for the differences
    // below.
    const int panel_w = panel->width(), pane_w = pane->width(), list_h = a.list_frame->height();
    // merge_right is the distance from the button's left edge to the pane's right edge. mapTo()
    // turns the button's corner into pane coordinates: in a pane 900 wide with the button at 750
    // it would be 150, and it must stay the same when the pane grows.
    const int log_h = a.log_box->height(), merge_right = pane->width() - a.merge_btn->mapTo(pane, QPoint(0, 0)).x();
    // The window starts at 1180 x 780, so this adds 220 to the width and 120 to the height; the
    // checks below expect the pane to take all of the first and the list all of the second.
    a.root->resize(1400, 900);
    QTest::qWait(20);
    EXPECT_EQ(panel->width(), panel_w);
    EXPECT_EQ(pane->width(), pane_w + 220);
    EXPECT_EQ(a.list_frame->height(), list_h + 120);
    EXPECT_EQ(a.log_box->height(), log_h);
    EXPECT_EQ(pane->width() - a.merge_btn->mapTo(pane, QPoint(0, 0)).x(), merge_right);
    EXPECT_EQ(panel->height(), pane->height());
}

// A long path wraps under the file button instead of widening the panel past 260.
TEST(Window, LongFilePathWrapsAt260) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    QWidget* panel = child_named(a.root, "controlPanel");
    // The folder name is 200 characters without a space, so breaking lines at spaces alone could
    // not keep the label narrow. It still stays below the usual limit of 255 for one name.
    const fs::path file = f.work.path() / std::string(200, 'x') / "rat-dai" / "prompts.txt";
    fs::create_directories(file.parent_path());
    write_file(file, "một prompt\n");
    const std::string path = u8string(file);
    // The recording dialogs hand out this path in place of a real file dialog, so it has to be set
    // before the click.
    f.dialogs->next_file = path;
    button_with_text(a.root, QString::fromUtf8("Chọn file prompts"))->click();
    ASSERT_TRUE(wait_until([&] { return a.prompts_file_var == path; }));
    const auto* label = dynamic_cast<app::WrapLabel*>(child_named(a.root, "promptsFileLabel"));
    ASSERT_NE(label, nullptr);
    // The label must give the path back unbroken, however many lines it takes on screen.
    EXPECT_EQ(label->plain_text().toStdString(), path);
    // Taller than two lines of its font means that the path really wrapped; the wait leaves time
    // for the new layout.
    ASSERT_TRUE(wait_until([&] { return label->height() > 2 * label->fontMetrics().height(); }));
    EXPECT_LE(label->width(), 260);
    EXPECT_LE(panel->width(), 260 + 16);
    // The panel gets the width it asks for; the right pane gives way, and its
    // header still shows the merge button whole (the title is cut instead).
    EXPECT_TRUE(wait_until([&] { return panel->width() == panel->sizeHint().width(); }));
    QWidget* pane = child_named(a.root, "rightPane");
    // The point at x = width() is the button's right edge, here in pane coordinates, so the button
    // is not cut off at the right.
    EXPECT_LE(a.merge_btn->mapTo(pane, QPoint(a.merge_btn->width(), 0)).x(), pane->width());
    // The list is read beside the UI thread: its count may come a moment after the name.
    EXPECT_TRUE(wait_until([&] { return f.page_label() == "Trang 1/1 (Tổng 1)"; })) << f.page_label();
}

// The window's choices come back at the next start: accounts ticked, model,
// aspect, duration, download size, credit cap, headless, GPU, the Flow address, the
// last prompt file and the window's size. A value no control offers (an
// older version's model) leaves the control's default.
TEST(Window, ChoicesAreRememberedBetweenStarts) {
    // Several windows are started one after another on the same folder and settings file, which is
    // why this test builds them itself instead of using the fixture.
    testkit::TempWorkDir work{"clipmill-remember"};
    set_resource_dir(work.path());
    const fs::path ini = work.path() / "settings" / "clipmill.ini";
    const fs::path list = work.path() / "shots.txt";
    write_file(list, "một\nhai\nba\n");
    // The second account's folder has to exist before the first start, because the window lists
    // the accounts it finds.
    fs::create_directories(profile_dir_for("Second"));
    auto start = [&] {
        app::AppOptions options;
        options.dialogs = std::make_shared<RecordingDialogs>();
        options.settings_file = ini;
        return std::make_unique<app::UCLoginApp>(options);
    };
    {
        auto app = start();
        auto& a = *app;
        QWidget* w = a.root;
        // Every choice below differs from its default, so a default at the next start can't pass
        // for a remembered value. The ticks are swapped for the same reason: "Varrow" off,
        // "Second" on.
        combo_holding(w, QString::fromUtf8("Mặc định"))->setCurrentText("Veo 3.1 - Fast");
        combo_holding(w, QString::fromUtf8("Khổ ngang (16:9)"))->setCurrentIndex(1);
        combo_holding(w, QString("720p"))->setCurrentText("1080p");
        w->findChild<QComboBox*>("duration")->setCurrentText(QString::fromUtf8("4 giây"));
        w->findChild<QSpinBox*>("maxCredits")->setValue(400);
        check_box(w, QString::fromUtf8("Chạy ẩn (Headless)"))->setChecked(false);
        check_box(w, QString::fromUtf8("Dùng GPU nếu có"))->setChecked(false);
        w->findChild<QLineEdit*>("flowUrl")->setText("http://127.0.0.1:8931");
        a.accounts->set_checked("Varrow", false);
        a.accounts->set_checked("Second", true);
        a.load_prompts_file(u8string(list));
        // The file is read beside the UI thread, so the test waits for all three prompts before it
        // closes the window.
        ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 3; }));
        a.root->resize(1000, 640);
        // The order matters: close first, then destroy, then run the deletions Qt has put off, so
        // that nothing of this window lives on into the next start.
        a.on_close();
        app.reset();
        flush_deferred_deletes();
    }
    // Without a settings file the second start would show plain defaults, and the failures below
    // would point at the wrong place.
    ASSERT_TRUE(fs::exists(ini));
    {
        auto app = start();
        auto& a = *app;
        EXPECT_EQ(a.model_var, "Veo 3.1 - Fast");
        EXPECT_EQ(combo_holding(a.root, QString::fromUtf8("Mặc định"))->currentText(), "Veo 3.1 - Fast");
        EXPECT_EQ(a.aspect_var, "Khổ dọc (9:16)");
        EXPECT_EQ(a.download_var, "1080p");
        EXPECT_EQ(a.duration_var, 4);
        EXPECT_EQ(a.root->findChild<QComboBox*>("duration")->currentText(), QString::fromUtf8("4 giây"));
        // The restored number must reach the settings a run is started with, not just the menu.
        EXPECT_EQ(a.capture_run_settings().duration, 4);
        EXPECT_EQ(a.max_credits_var, 400);
        EXPECT_FALSE(a.run_hidden_var);
        EXPECT_FALSE(a.use_gpu_var);
        EXPECT_EQ(a.flow_url_var, "http://127.0.0.1:8931");
        EXPECT_EQ(a.site().base_url, "http://127.0.0.1:8931");
        EXPECT_EQ(a.accounts->checked(), std::vector<std::string>{"Second"});
        EXPECT_EQ(a.root->size(), QSize(1000, 640));
        // No load is called in this block: the window opens the remembered file again by itself,
        // and its prompts arrive a little later.
        ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 3; }));
        // Prompts are numbered from 1, so of "một", "hai", "ba" number 2 is "hai".
        EXPECT_EQ(a.prompts.at(2)->text, "hai");
        a.on_close();
        app.reset();
        flush_deferred_deletes();
    }
    {
        // A model no description offers any more.
        QSettings s(QString::fromStdString(u8string(ini)), QSettings::IniFormat);
        s.setValue("run/model", "Veo 9 - Imaginary");
        s.setValue("run/duration", 5);
        s.setValue("flow/url", "not an address");
    }
    auto app = start();
    // Each unusable value falls back by itself: the model to its first entry, 5 seconds to 8, and
    // the address to empty, which means the built-in one.
    EXPECT_EQ(app->model_var, "Mặc định");
    EXPECT_EQ(app->duration_var, 8) << "no control offers 5 seconds";
    EXPECT_EQ(app->flow_url_var, "");
    app->on_close();
    app.reset();
    flush_deferred_deletes();
    // The resource folder is set for the whole process. It goes back to the executable's folder
    // before the temporary one is removed, so later tests don't look in a folder that is gone.
    set_resource_dir(executable_dir());
}

// "Địa chỉ Flow" under "Nâng cao": empty is the built-in address; an address
// with a path is refused with one box before anything starts; a good one is
// the site of the runs from then on.
TEST(Window, TheFlowAddressFieldPointsTheRunsAtAnyFlow) {
    AppFixture f;
    auto& a = *f.app;
    // Read before anything is typed, so the test compares with the built-in address without
    // spelling it out.
    const std::string builtin = a.site().base_url;
    auto* field = a.root->findChild<QLineEdit*>("flowUrl");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->placeholderText().contains(QString::fromUtf8("mặc định")));
    // isVisibleTo() tells whether the field would show if the window did, so it works although the
    // window is never shown here; isVisible() would be false both before and after the click.
    EXPECT_FALSE(field->isVisibleTo(a.root)) << "folded under 'Nâng cao' until asked for";
    auto* toggle = a.root->findChild<QToolButton*>("advancedToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), QString::fromUtf8("Nâng cao"));
    toggle->click();
    EXPECT_TRUE(field->isVisibleTo(a.root));

    field->setText("http://127.0.0.1:8931/fx/flow");
    // With a prompt and a profile folder in place, the address is what start_generation() has to
    // stop at; a missing profile has a box of its own.
    a.prompt_var = "một con mèo";
    fs::create_directories(profile_dir());
    a.start_generation();
    // An assertion, since back() on an empty list of boxes is undefined.
    ASSERT_FALSE(f.dialogs->boxes.empty());
    EXPECT_EQ(f.dialogs->boxes.back().title, "Địa chỉ Flow");
    EXPECT_NE(f.dialogs->boxes.back().text.find("không kèm đường dẫn"), std::string::npos);
    EXPECT_FALSE(a.is_running);
    // A refused address leaves the site as it was.
    EXPECT_EQ(a.site().base_url, builtin);

    field->setText("http://127.0.0.1:8931/");
    EXPECT_TRUE(a.apply_flow_address());
    EXPECT_EQ(a.site().base_url, "http://127.0.0.1:8931");
    // Clearing the field is not an error; it undoes the address applied just before.
    field->setText("");
    EXPECT_TRUE(a.apply_flow_address());
    EXPECT_EQ(a.site().base_url, builtin);
}
