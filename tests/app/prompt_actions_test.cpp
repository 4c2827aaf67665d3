// The editor dialog, deleting a video and opening a file.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

QDialog* editor() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == "promptEditor" && d->isVisible()) return d;
    }
    return nullptr;
}

void set_editor_text(QDialog* d, const std::string& text) {
    d->findChild<QPlainTextEdit*>("editorText")->setPlainText(QString::fromStdString(text));
}

std::string preview_of(const app::UCLoginApp& a, int idx) {
    auto* l = qobject_cast<QLabel*>(child_named(row_of(a, idx), "rowPreview"));
    return l ? l->text().toStdString() : "<no row>";
}

fs::path video(int idx) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(idx) + ".mp4"); }

}  // namespace

TEST(Editor, OpensWithTheTextAndSavesItTrimmed) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(12);
    a.open_editor_dialog(12);
    QDialog* d = editor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Sửa Prompt 12");
    EXPECT_EQ(d->size(), QSize(820, 520));
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(d->findChild<QPlainTextEdit*>("editorText")->toPlainText(), "prompt 12");

    set_editor_text(d, "  \n\n  Một cảnh hoàng hôn\n\nsunset over the sea \t\n\n");
    d->findChild<QPushButton*>("editorSave")->click();
    EXPECT_EQ(a.prompts.at(12)->text, "Một cảnh hoàng hôn\n\nsunset over the sea");
    EXPECT_EQ(a.prompts.at(12)->index, 12);
    EXPECT_EQ(a.prompts.at(12)->target, u8string(video(12)));
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr && !a.render_pending(); }));
    EXPECT_EQ(preview_of(a, 12), "Một cảnh hoàng hôn\n\nsunset over the sea");
}

TEST(Editor, EmptyBoxStoresAnEmptyTextAndKeepsTheFile) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(1), "v");
    f.load_items(2);
    a.open_editor_dialog(1);
    set_editor_text(editor(), " \n\t ");
    editor()->findChild<QPushButton*>("editorSave")->click();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr && !a.render_pending(); }));
    EXPECT_EQ(a.prompts.at(1)->text, "");
    EXPECT_EQ(preview_of(a, 1), "");
    EXPECT_NE(child_named(row_of(a, 1), "fileChip"), nullptr);
}

TEST(Editor, CancelStoresNothing) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(3);
    a.open_editor_dialog(2);
    set_editor_text(editor(), "changed");
    editor()->findChild<QPushButton*>("editorCancel")->click();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr; }));
    EXPECT_EQ(a.prompts.at(2)->text, "prompt 2");
}

// Saving for a position the list no longer has stores nothing and keeps the dialog open.
TEST(Editor, VanishedIndexKeepsTheDialogOpen) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(5);
    a.open_editor_dialog(5);
    a.prompts.replace_all(make_items(2, "new "));
    set_editor_text(editor(), "lost edit");
    editor()->findChild<QPushButton*>("editorSave")->click();
    pump(20);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(a.prompts.size(), 2u);
    EXPECT_EQ(a.prompts.at(2)->text, "new 2");
    editor()->findChild<QPushButton*>("editorCancel")->click();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr; }));
}

TEST(Editor, OutOfRangeOpensNothing) {
    AppFixture f;
    f.load_items(3);
    for (int idx : {0, -1, 4}) {
        f.app->open_editor_dialog(idx);
        EXPECT_EQ(editor(), nullptr) << idx;
    }
}

TEST(Editor, DoubleClickOnThePreviewAndTheEditButtonOpenIt) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(3);
    a.root->show();
    QTest::mouseDClick(child_named(row_of(a, 3), "rowPreview"), Qt::LeftButton);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->windowTitle(), "Sửa Prompt 3");
    editor()->close();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr; }));
    button_with_text(row_of(a, 2), QString::fromUtf8("Sửa"))->click();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->windowTitle(), "Sửa Prompt 2");
    editor()->close();
}

TEST(DeleteVideo, YesDeletesLogsTheFullPathAndRedraws) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(1), "v");
    write_file(video(3), "v");
    f.load_items(3);
    ASSERT_TRUE(a.merge_btn->isEnabled());
    f.dialogs->answers = {true};
    // Through the row's own button, which the redraw destroys.
    button_with_text(row_of(a, 3), QString::fromUtf8("Xóa"))->click();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "question");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Xóa video?");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Bạn chắc muốn xóa:\nPrompt3.mp4?");
    EXPECT_FALSE(fs::exists(video(3)));
    ASSERT_TRUE(wait_until([&] { return !a.render_pending() && !log_text(a).empty(); }));
    EXPECT_EQ(log_text(a), "[Xóa] " + u8string(video(3)) + "\n");
    EXPECT_NE(child_named(row_of(a, 3), "noVideo"), nullptr);
    EXPECT_FALSE(a.merge_btn->isEnabled());
}

TEST(DeleteVideo, NoKeepsTheFile) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(1), "v");
    f.load_items(1);
    QWidget* row = row_of(a, 1);
    f.dialogs->answers = {false};
    a.delete_file_and_refresh(u8string(video(1)));
    EXPECT_TRUE(fs::exists(video(1)));
    EXPECT_EQ(row_of(a, 1), row);
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(log_text(a), "");
}

TEST(DeleteVideo, MissingFileShowsANoticeAndKeepsTheChip) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(1), "v");
    f.load_items(1);
    fs::remove(video(1));
    button_with_text(row_of(a, 1), QString::fromUtf8("Xóa"))->click();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "info");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Thông báo");
    EXPECT_EQ(f.dialogs->boxes[0].text, "File không tồn tại.");
    // No redraw: the chip stays until the next render.
    EXPECT_NE(child_named(row_of(a, 1), "fileChip"), nullptr);
}

TEST(DeleteVideo, FailureShowsTheErrorAndLeavesEverything) {
    AppFixture f;
    auto& a = *f.app;
    fs::create_directories(video(2) / "inside");
    f.load_items(2);
    QWidget* row = row_of(a, 2);
    f.dialogs->answers = {true};
    a.delete_file_and_refresh(u8string(video(2)));
    ASSERT_EQ(f.dialogs->boxes.size(), 2u);
    EXPECT_EQ(f.dialogs->boxes[1].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[1].title, "Lỗi xóa file");
    EXPECT_FALSE(f.dialogs->boxes[1].text.empty());
    EXPECT_TRUE(fs::is_directory(video(2) / "inside"));
    EXPECT_EQ(row_of(a, 2), row);
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(log_text(a), "");
}

// "Xem" starts the desktop's opener with the path as its only argument and does not wait.
TEST(OpenFile, StartsTheOpenerWithThePath) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    auto& a = *f.app;
    const fs::path bin = f.work.path() / "bin";
    fs::create_directories(bin);
    const fs::path seen = f.work.path() / "seen.txt";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + u8string(seen) + ".tmp'\n/bin/mv '" +
                                     u8string(seen) + ".tmp' '" + u8string(seen) + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    write_file(video(1), "v");
    f.load_items(1);
    {
        ScopedPath path(u8string(bin));
        button_with_text(row_of(a, 1), QString::fromUtf8("Xem"))->click();
    }
    EXPECT_TRUE(f.dialogs->boxes.empty());
    ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }));
    EXPECT_EQ(read_file(seen), "1|" + u8string(video(1)));
}

TEST(OpenFile, OpenerThatCannotStartShowsAnError) {
    AppFixture f;
    auto& a = *f.app;
    {
        ScopedPath path(u8string(f.work.path() / "no-such-bin"));
        a.open_file(u8string(video(1)));
    }
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Không mở được file");
    EXPECT_FALSE(f.dialogs->boxes[0].text.empty());
}

TEST(SignIn, ExistingProfileOnlyShowsANotice) {
    AppFixture f;
    auto& a = *f.app;
    fs::create_directories(f.work.path() / "uc_profiles" / "Varrow");
    a.btn_login->click();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "info");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Thông báo");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Profile Varrow đã tồn tại, không cần đăng nhập lại.");
    EXPECT_TRUE(a.drivers_copy().empty());
    EXPECT_TRUE(a.btn_login->isEnabled());
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(log_text(a), "");
}

// No-break spaces and line and paragraph separators are the user's own
// characters: saving keeps them. An unedited box stores the text exactly as it
// was; in an edited one only the breaks between the box's lines become "\n".
TEST(Editor, SavingKeepsTheTypedCharacters) {
    const std::string nbsp = "\u00A0", ls = "\u2028", ps = "\u2029";
    const std::string stored = "a" + nbsp + "b" + ls + "c" + ps + "d";
    struct Case {
        const char* name;
        std::string typed;  // appended at the end of the box; empty: not edited
        std::string expected;
    };
    const Case cases[] = {
        {"unedited", "", stored},
        {"edited", "!" + nbsp + "e", "a" + nbsp + "b" + ls + "c\nd!" + nbsp + "e"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        auto& a = *f.app;
        a.prompts.replace_all({{1, stored, target_path_for_index(1)}});
        a.open_editor_dialog(1);
        ASSERT_NE(editor(), nullptr) << c.name;
        auto* box = editor()->findChild<QPlainTextEdit*>("editorText");
        if (!c.typed.empty()) {
            box->moveCursor(QTextCursor::End);
            box->insertPlainText(QString::fromStdString(c.typed));
        }
        editor()->findChild<QPushButton*>("editorSave")->click();
        ASSERT_TRUE(wait_until([&] { return editor() == nullptr; })) << c.name;
        EXPECT_EQ(a.prompts.at(1)->text, c.expected) << c.name;
    }
}

// Escape asks before it drops a changed text; an unchanged one just closes.
TEST(Editor, EscapeAsksBeforeDroppingAnEdit) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    a.root->show();

    a.open_editor_dialog(2);
    QTest::keyClick(editor()->findChild<QPlainTextEdit*>("editorText"), Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return editor() == nullptr; }));
    EXPECT_TRUE(f.dialogs->boxes.empty());

    a.open_editor_dialog(2);
    auto* box = editor()->findChild<QPlainTextEdit*>("editorText");
    QTest::keyClicks(box, " kept");
    f.dialogs->answers = {false, true};
    QTest::keyClick(box, Qt::Key_Escape);
    pump(20);
    ASSERT_NE(editor(), nullptr) << "answered no: the editor stays with the typed text";
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "question");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Bỏ các thay đổi?");
    EXPECT_NE(box->toPlainText().toStdString().find(" kept"), std::string::npos);

    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return editor() == nullptr; }));
    EXPECT_EQ(f.dialogs->boxes.size(), 2u);
    EXPECT_EQ(a.prompts.at(2)->text, "prompt 2");
}

// A deleted video takes its sidecar along; another prompt's sidecar stays.
TEST(DeleteVideo, TakesItsSidecarAlong) {
    AppFixture f;
    auto& a = *f.app;
    for (int i : {1, 3}) {
        write_file(video(i), "v");
        write_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".json"), "{}");
    }
    f.load_items(3);
    f.dialogs->answers = {true};
    button_with_text(row_of(a, 3), QString::fromUtf8("Xóa"))->click();
    EXPECT_FALSE(fs::exists(video(3)));
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt3.json"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.json"));
    ASSERT_TRUE(wait_until([&] { return !a.render_pending() && !log_text(a).empty(); }));
    EXPECT_EQ(log_text(a), "[Xóa] " + u8string(video(3)) + "\n[Xóa] " + u8string(DOWNLOADS_DIR() / "Prompt3.json") + "\n");
}
