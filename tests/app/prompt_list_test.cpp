// The paged prompt list: loading, pages, previews, file chips, the merge
// button and renders that overlap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app_test_support.hpp"
#include "prompts/prompt_file.hpp"
#include "runs/sidecar.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

std::string preview_of(const app::UCLoginApp& a, int idx) {
    auto* l = qobject_cast<QLabel*>(child_named(row_of(a, idx), "rowPreview"));
    return l ? l->text().toStdString() : "<no row>";
}

void make_video(int idx) { write_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(idx) + ".mp4"), "video"); }

void choose_page_size(app::UCLoginApp& a, const QString& size) {
    const int i = a.page_size_opt->findText(size);
    a.page_size_opt->setCurrentIndex(i);
    emit a.page_size_opt->activated(i);
}

}  // namespace

TEST(PromptList, SixtyOnePromptsAtThirtyPerPage) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(61);
    EXPECT_EQ(f.page_label(), "Trang 1/3 (Tổng 61)");
    EXPECT_EQ(row_indexes(a), range(1, 30));

    a.next_page();
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(f.page_label(), "Trang 2/3 (Tổng 61)");
    EXPECT_EQ(row_indexes(a), range(31, 60));

    a.next_page();
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(f.page_label(), "Trang 3/3 (Tổng 61)");
    EXPECT_EQ(row_indexes(a), std::vector<int>{61});

    // "Sau" on the last page draws nothing: the very same row stays.
    QWidget* last = row_of(a, 61);
    button_with_text(a.root, QString::fromUtf8("Sau ⟶"))->click();
    EXPECT_EQ(row_of(a, 61), last);
    EXPECT_EQ(a.current_page.load(), 3);

    // A new page size shows page 1.
    choose_page_size(a, "60");
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(a.page_size_var, 60);
    EXPECT_EQ(f.page_label(), "Trang 1/2 (Tổng 61)");
    EXPECT_EQ(row_indexes(a), range(1, 60));

    // "Trước" on page 1 draws nothing either.
    QWidget* first = row_of(a, 1);
    button_with_text(a.root, QString::fromUtf8("⟵ Trước"))->click();
    EXPECT_EQ(row_of(a, 1), first);
}

// The first chunk is drawn inside the call, the rest on timers, and the page
// label changes only at the end.
TEST(PromptList, RendersInChunks) {
    AppFixture f;
    auto& a = *f.app;
    a.prompts.replace_all(make_items(45));
    a.render_page();
    EXPECT_EQ(row_indexes(a), range(1, ROW_RENDER_CHUNK));
    EXPECT_EQ(f.page_label(), "Trang 1/1 (Tổng 0)");
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(row_indexes(a), range(1, 30));
    EXPECT_EQ(f.page_label(), "Trang 1/2 (Tổng 45)");
}

// Renders that start while earlier ones still have chunks pending end with
// exactly the rows of the current page, each once.
TEST(PromptList, OverlappingRendersEndWithTheCurrentPage) {
    AppFixture f;
    auto& a = *f.app;
    choose_page_size(a, "60");
    a.prompts.replace_all(make_items(200));
    a.render_page();
    a.next_page();                       // page 2 while page 1 is still drawing
    std::thread([&] { a.refresh_prompt_row_after_save(5); }).join();  // a posted redraw in between
    QTest::qWait(CHUNK_DELAY_MS);         // let a chunk or two of page 2 run
    a.next_page();                        // page 3
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    // The posted redraw may come after; wait for it too.
    pump(100);
    ASSERT_TRUE(wait_until([&] { return !a.render_pending(); }));
    EXPECT_EQ(row_indexes(a), range(121, 180));
    EXPECT_EQ(f.page_label(), "Trang 3/4 (Tổng 200)");
}

TEST(PromptList, LoadsAChosenFileInTheBackground) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "danh sách.txt";
    write_file(file, "a\n\n  b  \r\n \t \n\xC2\xA0\nc");
    f.dialogs->next_file = u8string(file);
    a.pick_prompts();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Chọn file Prompts");
    // Any file the loader reads is offered at once; text files alone are one choice away.
    EXPECT_EQ(f.dialogs->last_filters.rfind("Prompt (*.txt *.csv *.tsv *.jsonl *.xlsx);;Text (*.txt);;", 0), 0u)
        << f.dialogs->last_filters;
    ASSERT_TRUE(wait_until([&] { return f.page_label() == "Trang 1/1 (Tổng 3)"; }));
    // The label names the file once it has loaded.
    EXPECT_EQ(a.prompts_file_var, u8string(file));
    EXPECT_EQ(row_indexes(a), range(1, 3));
    // Blank lines take no number; spaces around a prompt stay.
    auto* header = qobject_cast<QLabel*>(child_named(row_of(a, 2), "rowHeader"));
    EXPECT_EQ(header->text(), "Prompt 2");
    EXPECT_EQ(preview_of(a, 2), "  b  ");
    EXPECT_EQ(a.prompts.at(2)->target, u8string(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_EQ(preview_of(a, 3), "c");
}

// A cancelled dialog changes nothing; a file that cannot be read leaves the
// list and the label of the file loaded before, and says why in a box.
TEST(PromptList, CancelledDialogAndUnreadableFilesChangeNothing) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path good = f.work.path() / "good.txt";
    write_file(good, "1\n2\n3\n4\n");
    a.load_prompts_file(u8string(good));
    ASSERT_TRUE(wait_until([&] { return f.page_label() == "Trang 1/1 (Tổng 4)"; }));
    f.dialogs->next_file.reset();
    a.pick_prompts();
    EXPECT_EQ(a.prompts_file_var, u8string(good));

    struct Case {
        const char* name;
        std::string content;
        std::string says;
    };
    const Case cases[] = {
        {"latin1.txt", "caf\xE9\n", "không phải văn bản UTF-8 (byte lỗi ở vị trí 3, dòng 1)"},
        {"tcvn3.txt", "Ch\xb5o\r\nb\xb8n\r\n", "không phải văn bản UTF-8 (byte lỗi ở vị trí 2, dòng 1)"},
        {"utf16-no-mark.txt", std::string("a\0\n\0", 4), "dòng 1 có ký tự NUL"},
    };
    for (const Case& c : cases) {
        const fs::path bad = f.work.path() / c.name;
        write_file(bad, c.content);
        f.dialogs->boxes.clear();
        f.dialogs->next_file = u8string(bad);
        a.pick_prompts();
        ASSERT_TRUE(wait_until([&] { return f.dialogs->boxes.size() == 2; })) << c.name;
        const Box& box = f.dialogs->boxes[1];
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.title, "Không đọc được file prompt");
        EXPECT_EQ(box.text.rfind("Không đọc được file prompt " + u8string(bad) + ": ", 0), 0u) << box.text;
        EXPECT_NE(box.text.find(c.says), std::string::npos) << box.text;
        EXPECT_EQ(a.prompts_file_var, u8string(good)) << c.name;
        EXPECT_EQ(a.prompts.size(), 4u);
        EXPECT_EQ(row_indexes(a), range(1, 4));
    }
}

// Notepad's "Unicode" (UTF-16 with its mark) is read as such.
TEST(PromptList, Utf16FilesWithTheirMarkLoad) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "unicode.txt";
    // "Cảnh một\r\n\r\nCảnh hai" in UTF-16 LE after FF FE.
    const std::u16string text = u"Cảnh một\r\n\r\nCảnh hai";
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    write_file(file, bytes);
    f.dialogs->next_file = u8string(file);
    a.pick_prompts();
    ASSERT_TRUE(wait_until([&] { return f.page_label() == "Trang 1/1 (Tổng 2)"; }));
    EXPECT_EQ(a.prompts.at(1)->text, "Cảnh một");
    EXPECT_EQ(a.prompts.at(2)->text, "Cảnh hai");
    EXPECT_EQ(preview_of(a, 2), "Cảnh hai");
    EXPECT_EQ(a.prompts_file_var, u8string(file));
    EXPECT_EQ(f.dialogs->boxes.size(), 1u);  // the file dialog only
}

#if !defined(_WIN32)
// Two loads that overlap: the file chosen last wins, also when the first
// ends after it (here a named pipe holds the first back until the second is done).
TEST(PromptList, OverlappingLoadsTheLaterWins) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path slow = f.work.path() / "slow.txt";
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
    const fs::path later = f.work.path() / "later.txt";
    write_file(later, "x\ny\n");
    a.load_prompts_file(u8string(slow));
    a.load_prompts_file(u8string(later));
    const bool later_shown = wait_until([&] { return f.page_label() == "Trang 1/1 (Tổng 2)"; });
    // Now the first load finds a writer, reads to the end and ends (a pipe
    // cannot be measured, so it reads nothing: an empty list, were it taken).
    const int writer = ::open(slow.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    pump(300);
    ASSERT_TRUE(later_shown);
    EXPECT_EQ(a.prompts.size(), 2u);
    EXPECT_EQ(a.prompts.at(1)->text, "x");
    EXPECT_EQ(a.prompts_file_var, u8string(later));
    EXPECT_EQ(row_indexes(a), range(1, 2));
    EXPECT_TRUE(f.dialogs->boxes.empty());
}
#endif

// A file of blank lines is refused in the words the command line uses, and
// the list the user had stays.
TEST(PromptList, AFileOfBlankLinesIsRefusedAndTheListKept) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(3);
    const fs::path file = f.work.path() / "blank.txt";
    write_file(file, "\n  \n\t\n");
    a.load_prompts_file(u8string(file));
    ASSERT_TRUE(wait_until([&] { return !f.dialogs->boxes.empty(); }));
    EXPECT_EQ(f.dialogs->boxes.back().kind, "error");
    EXPECT_EQ(f.dialogs->boxes.back().text, no_prompt_message(u8string(file)));
    pump(100);
    EXPECT_EQ(f.page_label(), "Trang 1/1 (Tổng 3)");
    EXPECT_EQ(row_indexes(a), range(1, 3));
}

// A row shows a video as its own only when the video's sidecar holds the
// row's prompt; one made for another text says so at load, and neither the
// merge button nor the merge counts it.
TEST(PromptList, RowsShowOnlyTheirOwnVideo) {
    AppFixture f;
    auto& a = *f.app;
    make_video(1);
    make_video(2);
    make_video(3);
    runs::Sidecar own;
    own.index = 1;
    own.prompt = "prompt 1";
    runs::write_sidecar(u8string(DOWNLOADS_DIR() / "Prompt1.mp4"), own);
    runs::Sidecar other;
    other.index = 2;
    other.prompt = "a prompt since edited away";
    runs::write_sidecar(u8string(DOWNLOADS_DIR() / "Prompt2.mp4"), other);
    runs::write_sidecar(u8string(DOWNLOADS_DIR() / "Prompt3.mp4"), other);
    f.load_items(3);
    EXPECT_EQ(child_named(row_of(a, 1), "otherPrompt"), nullptr);
    for (int i : {2, 3}) {
        auto* mark = qobject_cast<QLabel*>(child_named(row_of(a, i), "otherPrompt"));
        ASSERT_NE(mark, nullptr) << i;
        EXPECT_EQ(mark->text(), QString::fromUtf8("Khác prompt"));
    }
    // One video of its own: nothing to merge.
    EXPECT_FALSE(a.merge_btn->isEnabled());
    runs::Sidecar fixed = other;
    fixed.prompt = "prompt 2";
    runs::write_sidecar(u8string(DOWNLOADS_DIR() / "Prompt2.mp4"), fixed);
    f.render_and_wait();
    EXPECT_EQ(child_named(row_of(a, 2), "otherPrompt"), nullptr);
    EXPECT_TRUE(a.merge_btn->isEnabled());
}

TEST(PromptList, PreviewsCutAt260CodePoints) {
    AppFixture f;
    auto& a = *f.app;
    // U+1F3AC is outside the BMP: two UTF-16 units, one code point.
    std::string exact;
    for (int i = 0; i < 130; ++i) exact += "a\xF0\x9F\x8E\xAC";
    const std::string longer = exact + "z";
    std::string vietnamese;
    for (int i = 0; i < 53; ++i) vietnamese += "Trời";  // 212 code points, more bytes
    a.prompts.replace_all({{1, exact, target_path_for_index(1)},
                           {2, longer, target_path_for_index(2)},
                           {3, vietnamese, target_path_for_index(3)},
                           {4, "", target_path_for_index(4)}});
    f.render_and_wait();
    EXPECT_EQ(preview_of(a, 1), exact);
    EXPECT_EQ(preview_of(a, 2), exact + "…");
    EXPECT_EQ(preview_of(a, 3), vietnamese);
    EXPECT_EQ(preview_of(a, 4), "");
}

TEST(PromptList, RowsShowTheirVideoFile) {
    AppFixture f;
    auto& a = *f.app;
    make_video(2);
    f.load_items(3);
    QWidget* with = row_of(a, 2);
    auto* name = qobject_cast<QLabel*>(child_named(with, "fileName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Prompt2.mp4");
    EXPECT_NE(button_with_text(with, QString::fromUtf8("Xem")), nullptr);
    EXPECT_NE(button_with_text(with, QString::fromUtf8("Xóa")), nullptr);
    EXPECT_EQ(child_named(with, "noVideo"), nullptr);

    QWidget* without = row_of(a, 1);
    auto* none = qobject_cast<QLabel*>(child_named(without, "noVideo"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QString::fromUtf8("(chưa có video)"));
    EXPECT_EQ(child_named(without, "fileChip"), nullptr);
    EXPECT_NE(button_with_text(without, QString::fromUtf8("Sửa")), nullptr);
    EXPECT_NE(button_with_text(without, QString::fromUtf8("Tạo lại prompt này")), nullptr);
}

// The merge button counts videos over the whole list, not the page shown.
TEST(PromptList, MergeButtonNeedsTwoVideosAnywhere) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(100);
    EXPECT_FALSE(a.merge_btn->isEnabled());
    make_video(77);
    f.render_and_wait();
    EXPECT_FALSE(a.merge_btn->isEnabled());
    make_video(95);
    f.render_and_wait();
    EXPECT_EQ(row_indexes(a), range(1, 30));
    EXPECT_TRUE(a.merge_btn->isEnabled());
    fs::remove(DOWNLOADS_DIR() / "Prompt77.mp4");
    // A file removed by other means shows at the next render.
    std::thread([&] { a.refresh_prompt_row_after_save(77); }).join();
    ASSERT_TRUE(wait_until([&] { return !a.merge_btn->isEnabled(); }));
}

// A prompt file dropped onto the window is loaded as if chosen with the
// button; while a run reads the list, the drop is refused with one line.
TEST(PromptList, ADroppedFileIsLoadedUnlessARunReadsTheList) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "dropped prompts.txt";
    write_file(file, "thả một\nthả hai\n");
    auto drop = [&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(u8string(file)))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a.root, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a.root, &dropped);
    };
    f.load_items(3);
    a.is_running = true;
    drop();
    pump(300);
    EXPECT_EQ(a.prompts.size(), 3u);
    EXPECT_NE(log_text(a).find("Đang chạy: không đổi file prompt"), std::string::npos);
    a.is_running = false;
    drop();
    ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 2; }));
    EXPECT_EQ(a.prompts.at(2)->text, "thả hai");
    EXPECT_EQ(a.prompts_file_var, u8string(file));
}
