// The editor dialog, deleting a video and opening a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "webdriver/browser.hpp"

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

// An empty prompt would take its line out of the file on the next save and
// move every later prompt onto another's video: it is refused, the dialog
// stays open with what was typed, and the row keeps its text and file.
TEST(Editor, AnEmptyPromptIsRefused) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(1), "v");
    f.load_items(2);
    a.open_editor_dialog(1);
    set_editor_text(editor(), " \n\t ");
    editor()->findChild<QPushButton*>("editorSave")->click();
    pump(100);
    ASSERT_FALSE(f.dialogs->boxes.empty());
    EXPECT_EQ(f.dialogs->boxes.back().kind, "error");
    EXPECT_EQ(f.dialogs->boxes.back().text, "Prompt không được để trống");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(a.prompts.at(1)->text, "prompt 1");
    EXPECT_FALSE(a.has_unsaved_edits());
    editor()->reject();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr && !a.render_pending(); }));
    EXPECT_EQ(preview_of(a, 1), "prompt 1");
    EXPECT_NE(child_named(row_of(a, 1), "fileChip"), nullptr);
}

// While a batch or a regeneration runs, it reads its prompts from the list
// by position: a new file or an edit would send one prompt and file its
// video under another's row. Both are refused with one log line.
TEST(Editor, TheListIsNotChangedWhileARunReadsIt) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(3);
    write_file(f.work.path() / "other.txt", "another 1\nanother 2\n");
    a.is_running = true;
    a.open_editor_dialog(2);
    EXPECT_EQ(editor(), nullptr);
    a.load_prompts_file(u8string(f.work.path() / "other.txt"));
    f.dialogs->next_file = u8string(f.work.path() / "other.txt");
    a.pick_prompts();
    pump(300);
    EXPECT_EQ(a.prompts.size(), 3u);
    EXPECT_EQ(a.prompts.at(1)->text, "prompt 1");
    const std::string log = log_text(a);
    EXPECT_NE(log.find("Đang chạy: không sửa prompt cho tới khi chạy xong"), std::string::npos) << log;
    EXPECT_NE(log.find("Đang chạy: không đổi file prompt cho tới khi chạy xong"), std::string::npos) << log;
    EXPECT_TRUE(f.dialogs->boxes.empty()) << "the file dialog opened all the same";

    // A file being read when a run starts is not taken either.
    a.is_running = false;
    a.load_prompts_file(u8string(f.work.path() / "other.txt"));
    a.is_running = true;
    pump(300);
    EXPECT_EQ(a.prompts.at(1)->text, "prompt 1");
    a.is_running = false;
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
// "Xem" hands the file to the desktop's opener; when nothing can show it
// the user is told so, with where the file is, instead of nothing happening.
TEST(OpenFile, SaysWhyNothingOpened) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    const std::string no_program = "Không có chương trình nào mở được video này. File ở: ";
    struct Case {
        const char* name;
        bool file_exists;
        // The stand-in opener's last line; none: no opener on PATH.
        std::optional<std::string> opener_end;
        std::optional<std::string> box_starts;  // none: no box
    };
    const std::vector<Case> cases = {
        {"opened", true, "exit 0", std::nullopt},
        // xdg-open's answer when no program takes the file's type.
        {"no program for the type", true, "exit 3", no_program},
        {"opener killed", true, "kill -9 $$", no_program},
        {"no opener at all", true, std::nullopt, no_program},
        {"file gone", false, "exit 0", "File không tồn tại: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        auto& a = *f.app;
        const fs::path bin = f.work.path() / "bin";
        fs::create_directories(bin);
        const fs::path seen = f.work.path() / "seen.txt";
        if (c.opener_end) {
            write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + u8string(seen) + ".tmp'\n/bin/mv '" +
                                             u8string(seen) + ".tmp' '" + u8string(seen) + "'\n" + *c.opener_end + "\n");
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        // Spaces and Vietnamese letters reach the opener as one argument.
        const fs::path file = DOWNLOADS_DIR() / u8path("Cảnh đêm 1.mp4");
        if (c.file_exists) write_file(file, "v");
        {
            ScopedPath path(u8string(bin));
            a.open_file(u8string(file));
        }
        if (!c.file_exists) {
            // Said at once, and nothing was started.
            ASSERT_EQ(f.dialogs->boxes.size(), 1u);
            EXPECT_FALSE(fs::exists(seen));
        } else if (c.opener_end) {
            ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }));
            EXPECT_EQ(read_file(seen), "1|" + u8string(file));
        }
        // The opener has ended well within this wait; a box comes from its end.
        wait_until([&] { return !f.dialogs->boxes.empty(); }, 1500);
        if (!c.box_starts) {
            EXPECT_TRUE(f.dialogs->boxes.empty()) << f.dialogs->boxes[0].text;
            continue;
        }
        ASSERT_EQ(f.dialogs->boxes.size(), 1u);
        EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
        EXPECT_EQ(f.dialogs->boxes[0].title, "Không mở được file");
        const std::string& text = f.dialogs->boxes[0].text;
        EXPECT_EQ(text.rfind(*c.box_starts + u8string(file), 0), 0u) << text;
        if (!c.opener_end) {
            EXPECT_NE(text.find("xdg-open"), std::string::npos) << text;
        }
    }
}

// The row's "Xem" opens that row's own video.
TEST(OpenFile, TheRowsButtonOpensItsVideo) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    auto& a = *f.app;
    const fs::path bin = f.work.path() / "bin";
    fs::create_directories(bin);
    const fs::path seen = f.work.path() / "seen.txt";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + u8string(seen) + ".tmp'\n/bin/mv '" +
                                     u8string(seen) + ".tmp' '" + u8string(seen) + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    write_file(video(1), "v");
    write_file(video(2), "v");
    f.load_items(2);
    {
        ScopedPath path(u8string(bin));
        button_with_text(row_of(a, 2), QString::fromUtf8("Xem"))->click();
    }
    ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }));
    EXPECT_EQ(read_file(seen), u8string(video(2)));
    EXPECT_TRUE(f.dialogs->boxes.empty());
}

// An existing profile folder says nothing of the sign-in it holds: the
// window asks, and signs in again on that folder when told so.
TEST(SignIn, ExistingProfileAsksBeforeSigningInAgain) {
    testkit::TempWorkDir work("clipmill-app");
    set_resource_dir(work.path());
    auto dialogs = std::make_shared<RecordingDialogs>();
    std::mutex mutex;
    std::vector<fs::path> started;
    app::AppOptions options;
    options.dialogs = dialogs;
    options.start_browser = [&](const fs::path& profile, const std::optional<std::string>&, bool,
                                bool) -> std::shared_ptr<webdriver::Browser> {
        {
            std::lock_guard hold(mutex);
            started.push_back(profile);
        }
        throw std::runtime_error("no browser in this test");
    };
    auto app = std::make_unique<app::UCLoginApp>(options);
    auto& a = *app;
    fs::create_directories(work.path() / "uc_profiles" / "Varrow");

    a.btn_login->click();  // "no"
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "question");
    EXPECT_EQ(dialogs->boxes[0].title, "Đăng nhập lại");
    EXPECT_EQ(dialogs->boxes[0].text, "Profile Varrow đã có. Mở trình duyệt để đăng nhập lại?");
    EXPECT_TRUE(a.btn_login->isEnabled());
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(log_text(a), "");

    dialogs->answers = {true};
    a.btn_login->click();
    ASSERT_TRUE(wait_until([&] { return dialogs->boxes.size() == 3; }, 10000));
    EXPECT_EQ(dialogs->boxes[2].text, "Không thể mở trình duyệt đăng nhập:\nno browser in this test");
    {
        std::lock_guard hold(mutex);
        EXPECT_EQ(started, std::vector<fs::path>{profile_dir()});
    }
    ASSERT_TRUE(wait_until([&] { return a.btn_login->isEnabled(); }));
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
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

namespace {

using SaveChoice = app::Dialogs::SaveChoice;

void load_and_wait(AppFixture& f, const fs::path& file, std::size_t count) {
    f.app->load_prompts_file(u8string(file));
    ASSERT_TRUE(wait_until([&] {
        return f.app->prompts_file_var == u8string(file) && f.app->prompts.size() == count && !f.app->render_pending();
    }));
}

void edit_prompt(app::UCLoginApp& a, int idx, const std::string& text) {
    a.open_editor_dialog(idx);
    ASSERT_NE(editor(), nullptr);
    set_editor_text(editor(), text);
    editor()->findChild<QPushButton*>("editorSave")->click();
    ASSERT_TRUE(wait_until([&] { return editor() == nullptr; }));
}

}  // namespace

// Edits made with "Sửa" are not dropped without a word when another file is
// chosen: "Hủy" keeps them and the list, "Lưu" writes them into their own
// lines of the file (blank lines and line ends as they were), "Không lưu"
// lets the new file in and leaves the old file alone.
TEST(EditedPrompts, AnotherFileAsksFirst) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "danh sách.txt";
    const std::string original = "một\r\n\r\n  hai  \r\nba";
    write_file(file, original);
    const fs::path other = f.work.path() / "other.txt";
    write_file(other, "x\n");
    load_and_wait(f, file, 3);
    EXPECT_FALSE(a.has_unsaved_edits());
    edit_prompt(a, 2, "HAI\nmới");
    EXPECT_TRUE(a.has_unsaved_edits());

    f.dialogs->next_file = u8string(other);
    f.dialogs->save_answers = {SaveChoice::Cancel};
    a.pick_prompts();
    ASSERT_EQ(f.dialogs->boxes.size(), 2u);
    EXPECT_EQ(f.dialogs->boxes[1].kind, "save");
    EXPECT_EQ(f.dialogs->boxes[1].text, "Lưu các prompt đã sửa vào " + u8string(file) + "?");
    pump(200);
    EXPECT_EQ(a.prompts_file_var, u8string(file));
    EXPECT_EQ(a.prompts.at(2)->text, "HAI\nmới");
    EXPECT_EQ(read_file(file), original);

    f.dialogs->save_answers = {SaveChoice::Save};
    a.pick_prompts();
    ASSERT_TRUE(wait_until([&] { return a.prompts_file_var == u8string(other); }));
    EXPECT_EQ(read_file(file), "một\r\n\r\nHAI mới\r\nba");
    EXPECT_TRUE(wait_until([&] { return log_text(a).find("Đã lưu các prompt đã sửa vào ") != std::string::npos; }));

    // Read again, the saved file gives the edited prompt at its number.
    load_and_wait(f, file, 3);
    EXPECT_EQ(a.prompts.at(2)->text, "HAI mới");
    edit_prompt(a, 3, "BA");
    f.dialogs->save_answers = {SaveChoice::Discard};
    a.pick_prompts();
    ASSERT_TRUE(wait_until([&] { return a.prompts_file_var == u8string(other); }));
    EXPECT_EQ(read_file(file), "một\r\n\r\nHAI mới\r\nba");
}

// Closing with edits asks the same: "Hủy" keeps the window, a failed save
// keeps it too (with the reason), "Lưu" writes and closes. The file keeps its
// encoding (here Notepad's "Unicode").
TEST(EditedPrompts, CloseAsksFirst) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    const fs::path file = f.work.path() / "unicode.txt";
    const std::string utf16_ab("\xFF\xFE" "a\0\n\0b\0", 8);
    write_file(file, utf16_ab);
    load_and_wait(f, file, 2);
    edit_prompt(a, 1, "ă");

    f.dialogs->save_answers = {SaveChoice::Cancel};
    a.btn_stop->click();
    EXPECT_FALSE(a.shutdown.is_set());
    EXPECT_TRUE(a.root->isVisible());

    // A folder where the file was: the save fails, nothing closes.
    fs::rename(file, f.work.path() / "moved.txt");
    fs::create_directories(file / "inside");
    f.dialogs->save_answers = {SaveChoice::Save};
    a.btn_stop->click();
    ASSERT_EQ(f.dialogs->boxes.back().kind, "error");
    EXPECT_EQ(f.dialogs->boxes.back().title, "Không lưu được file prompt");
    EXPECT_EQ(f.dialogs->boxes.back().text.rfind("Không lưu được file prompt " + u8string(file) + ": ", 0), 0u)
        << f.dialogs->boxes.back().text;
    EXPECT_FALSE(a.shutdown.is_set());
    EXPECT_TRUE(fs::is_directory(file / "inside"));

    fs::remove_all(file);
    fs::rename(f.work.path() / "moved.txt", file);
    f.dialogs->save_answers = {SaveChoice::Save};
    a.btn_stop->click();
    EXPECT_TRUE(a.shutdown.is_set());
    EXPECT_EQ(read_file(file), std::string("\xFF\xFE\x03\x01\n\0b\0", 8));
}
