// Storyboards in the window: the rows with their own settings and file
// names, the plan line above the list, a file with faults, "Thời lượng",
// the question before a batch the credit cap cannot cover, edits written
// back into their cells (a workbook refuses them) and a row's regeneration.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/account_list.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "prompts/storyboard.hpp"
#include "runs/row_plan.hpp"
#include "runs/sidecar.hpp"
#include "webdriver/browser.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

// Three shots as a spreadsheet program exports them where ',' is the
// decimal mark: ';' between cells, CR LF, a quoted cell holding ';'.
const std::string kShotsCsv =
    "prompt;name;model;aspect;outputs;duration\r\n"
    "Bình minh trên biển, máy quay lùi chậm;intro;Veo 3.1 - Lite;9:16;2;4\r\n"
    "\"Hai người đi trên phố; trời mưa\";;;;;\r\n"
    "Cận cảnh tách cà phê;cafe;;16:9;;\r\n";

QLabel* label_in(QWidget* parent, const char* name) { return qobject_cast<QLabel*>(child_named(parent, name)); }

std::string text_of(QLabel* l) { return l ? l->text().toStdString() : "<none>"; }

std::string plan_text(const app::UCLoginApp& a) { return a.plan_label->text().toStdString(); }

void load_and_wait(AppFixture& f, const fs::path& file, std::size_t count) {
    f.app->load_prompts_file(u8string(file));
    ASSERT_TRUE(wait_until([&] {
        return f.app->prompts_file_var == u8string(file) && f.app->prompts.size() == count && !f.app->render_pending();
    }));
}

QComboBox* combo(const app::UCLoginApp& a, const char* name) { return a.root->findChild<QComboBox*>(name); }

QComboBox* model_combo(const app::UCLoginApp& a) {
    for (auto* c : a.root->findChildren<QComboBox*>()) {
        if (c->count() > 0 && c->itemText(0) == QString::fromUtf8("Mặc định")) return c;
    }
    return nullptr;
}

QDialog* editor() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == "promptEditor" && d->isVisible()) return d;
    }
    return nullptr;
}

// A workbook of one sheet of shared strings, zipped as a spreadsheet program does.
std::string workbook_of(const std::vector<std::vector<std::string>>& rows) {
    std::string shared, sheet;
    int next = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            shared += "<si><t>" + rows[r][c] + "</t></si>";
            sheet += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) +
                     "\" t=\"s\"><v>" + std::to_string(next++) + "</v></c>";
        }
        sheet += "</row>";
    }
    const std::string ns = "http://schemas.openxmlformats.org/";
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml", "<Types xmlns=\"" + ns + "package/2006/content-types\"/>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                "officeDocument/2006/relationships\"><sheets><sheet name=\"Shots\" sheetId=\"1\" "
                                "r:id=\"rId3\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"rId3\" Type=\"" + ns +
             "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
             "Id=\"rId1\" Type=\"" +
             ns + "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + ns + "spreadsheetml/2006/main\"><sheetData>" + sheet + "</sheetData></worksheet>"},
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "spreadsheetml/2006/main\">" + shared + "</sst>"},
    };
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open(a, &out, nullptr,
                       [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
                           static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
                           return static_cast<la_ssize_t>(n);
                       },
                       nullptr);
    for (const auto& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace

// A ';' storyboard chosen in the dialog: each row its prompt, a grey line of
// what the row sets for itself (none where it sets nothing), its own file
// name ("(+1)" for its second video), and above the list the plan, which
// follows the model, the duration and the cap.
TEST(StoryboardWindow, ASemicolonCsvShowsItsRowsOwnSettingsAndThePlan) {
    AppFixture f;
    auto& a = *f.app;
    EXPECT_FALSE(a.plan_label->isVisibleTo(a.root)) << "no file, no plan";
    model_combo(a)->setCurrentText("Veo 3 - Fast");
    const fs::path file = f.work.path() / "cảnh quay.csv";
    write_file(file, kShotsCsv);
    write_file(DOWNLOADS_DIR() / "intro.mp4", "the first of intro's two videos");

    f.dialogs->next_file = u8string(file);
    a.pick_prompts();
    for (const char* ext : {"*.txt", "*.csv", "*.tsv", "*.jsonl", "*.xlsx"}) {
        EXPECT_NE(f.dialogs->last_filters.find(ext), std::string::npos) << ext << " in " << f.dialogs->last_filters;
    }
    ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 3 && !a.render_pending(); }));
    EXPECT_TRUE(f.dialogs->boxes.size() == 1) << "only the file dialog";

    struct Row {
        int idx;
        std::string header, preview, settings, file;
    };
    const Row rows[] = {
        {1, "Prompt 1 · intro", "Bình minh trên biển, máy quay lùi chậm", "9:16 · x2 · 4s · Veo 3.1 - Lite",
         "intro.mp4 (+1)"},
        {2, "Prompt 2", "Hai người đi trên phố; trời mưa", "<none>", "<none>"},
        {3, "Prompt 3 · cafe", "Cận cảnh tách cà phê", "16:9", "<none>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idx);
        QWidget* row = row_of(a, r.idx);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(text_of(label_in(row, "rowHeader")), r.header);
        EXPECT_EQ(text_of(label_in(row, "rowPreview")), r.preview);
        EXPECT_EQ(text_of(label_in(row, "rowSettings")), r.settings);
        EXPECT_EQ(text_of(label_in(row, "fileName")), r.file);
        // No video yet: the slot says so rather than naming another row's file.
        if (r.file == "<none>") {
            EXPECT_NE(child_named(row, "noVideo"), nullptr);
        }
    }
    EXPECT_EQ(a.prompts.at(3)->target, u8string(DOWNLOADS_DIR() / "cafe.mp4"));

    // intro: Veo 3.1 - Lite at 10 for its missing second video; rows 2 and 3
    // at the batch's Veo 3 - Fast, 20 each.
    EXPECT_TRUE(a.plan_label->isVisibleTo(a.root));
    EXPECT_EQ(plan_text(a), "3 dòng, 4 video, dự kiến 50 credit; đã có 1 video");

    // Each change of a choice the plan depends on shows at once.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string plan;
    };
    const Step steps[] = {
        // 6 seconds is the newer page's only, and it has no Veo 3 - Fast.
        {"6 giây", [&] { combo(a, "duration")->setCurrentText(QString::fromUtf8("6 giây")); },
         "3 dòng, 4 video, dự kiến ít nhất 10 credit (2 dòng chưa biết giá); đã có 1 video"},
        {"Veo 3.1 - Quality", [&] { model_combo(a)->setCurrentText("Veo 3.1 - Quality"); },
         "3 dòng, 4 video, dự kiến 210 credit; đã có 1 video"},
        {"1080p costs the same", [&] { combo(a, "downloadQuality")->setCurrentText("1080p"); },
         "3 dòng, 4 video, dự kiến 210 credit; đã có 1 video"},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(plan_text(a), s.plan) << s.what;
    }

    // Over the cap the line turns to a warning that says by how much; a
    // second account raises what the batch may spend.
    const QColor calm = a.plan_label->palette().color(QPalette::WindowText);
    a.root->findChild<QSpinBox*>("maxCredits")->setValue(100);
    EXPECT_NE(a.plan_label->palette().color(QPalette::WindowText), calm);
    EXPECT_NE(a.plan_label->toolTip().indexOf(QString::fromUtf8("Hơn 110 credit")), -1)
        << a.plan_label->toolTip().toStdString();
    fs::create_directories(profile_dir_for("Second"));
    a.accounts->refresh();
    a.accounts->set_checked("Second", true);
    EXPECT_NE(a.plan_label->toolTip().indexOf(QString::fromUtf8("Hơn 10 credit")), -1)
        << a.plan_label->toolTip().toStdString();
    a.root->findChild<QSpinBox*>("maxCredits")->setValue(0);
    EXPECT_EQ(a.plan_label->palette().color(QPalette::WindowText), calm);
    EXPECT_EQ(a.plan_label->toolTip().indexOf(QString::fromUtf8("Hơn")), -1);
}

// Every fault of a storyboard in one box, one line each, as the loader
// reports them; the list loaded before stays, its file name and rows too.
TEST(StoryboardWindow, AFileWithFaultsNamesThemAllAndKeepsTheList) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path good = f.work.path() / "good.txt";
    write_file(good, "một\nhai\n");
    load_and_wait(f, good, 2);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"faults.csv",
         "prompt;model;duration\r\nmột;Veo 9;8\r\n;;\r\nba;;5\r\nbốn;Veo 2;4\r\n"},
        {"faults.jsonl", "{\"prompt\": \"một\", \"outputs\": 9}\n{\"prompt\": \"\"}\nnot json\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = f.work.path() / c.name;
        write_file(bad, c.bytes);
        std::vector<std::string> faults;
        try {
            read_storyboard(bad, runs::storyboard_checks(a.site().pages()));
        } catch (const StoryboardError& e) {
            faults = e.faults();
        }
        ASSERT_GE(faults.size(), 2u) << "the fixture has several faults";
        std::string joined;
        for (const auto& line : faults) joined += (joined.empty() ? "" : "\n") + line;

        f.dialogs->boxes.clear();
        a.load_prompts_file(u8string(bad));
        ASSERT_TRUE(wait_until([&] { return !f.dialogs->boxes.empty(); }));
        ASSERT_EQ(f.dialogs->boxes.size(), 1u);
        EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
        EXPECT_EQ(f.dialogs->boxes[0].title, "File prompt có lỗi");
        EXPECT_EQ(f.dialogs->boxes[0].text, joined);
        EXPECT_EQ(a.prompts_file_var, u8string(good));
        EXPECT_EQ(row_indexes(a), (std::vector<int>{1, 2}));
        EXPECT_EQ(a.prompts.at(2)->text, "hai");
    }
}

// "Thời lượng" beside the other choices: 4, 6 or 8 seconds, 8 at first, and
// what it shows is what a run is given.
TEST(StoryboardWindow, TheDurationChoiceIsWhatARunGets) {
    AppFixture f;
    auto& a = *f.app;
    QComboBox* duration = combo(a, "duration");
    ASSERT_NE(duration, nullptr);
    EXPECT_FALSE(duration->toolTip().isEmpty());
    ASSERT_EQ(duration->count(), 3);
    EXPECT_EQ(duration->currentText(), QString::fromUtf8("8 giây"));
    EXPECT_EQ(a.capture_run_settings().duration, 8);
    const std::pair<const char*, int> choices[] = {{"4 giây", 4}, {"6 giây", 6}, {"8 giây", 8}};
    for (const auto& [text, seconds] : choices) {
        duration->setCurrentText(QString::fromUtf8(text));
        EXPECT_EQ(a.duration_var, seconds) << text;
        EXPECT_EQ(a.capture_run_settings().duration, seconds) << text;
    }
}

// "Lưu" puts an edited prompt into its own cell: the other cells, the
// quotes, the separators, the line ends and the byte-order mark stay. A
// line break typed in the edit becomes a space, and the list holds what the
// file now says.
TEST(StoryboardWindow, AnEditGoesBackIntoItsCellOnly) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "shots.csv";
    const std::string bom = "\xEF\xBB\xBF";
    write_file(file, bom + kShotsCsv);
    load_and_wait(f, file, 3);
    EXPECT_FALSE(a.has_unsaved_edits());

    struct Edit {
        int idx;
        std::string typed;
        std::string old_cell, new_cell;
    };
    const Edit edits[] = {
        {3, "Cận cảnh\nly trà", "Cận cảnh tách cà phê", "Cận cảnh ly trà"},
        // A quoted cell stays quoted.
        {2, "Hai người chạy", "\"Hai người đi trên phố; trời mưa\"", "\"Hai người chạy\""},
    };
    std::string expected = bom + kShotsCsv;
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.idx);
        a.open_editor_dialog(e.idx);
        ASSERT_NE(editor(), nullptr);
        editor()->findChild<QPlainTextEdit*>("editorText")->setPlainText(QString::fromStdString(e.typed));
        editor()->findChild<QPushButton*>("editorSave")->click();
        ASSERT_TRUE(wait_until([&] { return editor() == nullptr; }));
        EXPECT_TRUE(a.has_unsaved_edits());
        EXPECT_EQ(read_file(file), bom + kShotsCsv) << "nothing is written before 'Lưu'";
        const auto at = expected.find(e.old_cell);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, e.old_cell.size(), e.new_cell);
    }

    f.dialogs->save_answers = {app::Dialogs::SaveChoice::Save};
    ASSERT_TRUE(a.settle_unsaved_edits());
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(a.prompts.at(3)->text, "Cận cảnh ly trà");
    EXPECT_FALSE(a.has_unsaved_edits());
    // The rows keep their own names and settings.
    EXPECT_EQ(a.prompts.at(1)->name, "intro");
    EXPECT_EQ(a.prompts.at(3)->target, u8string(DOWNLOADS_DIR() / "cafe.mp4"));

    // A second save after another edit finds the cells where the first left them.
    a.prompts.set_text(1, "Hoàng hôn");
    ASSERT_TRUE(a.save_edited_prompts());
    expected.replace(expected.find("Bình minh trên biển, máy quay lùi chậm"),
                     std::string("Bình minh trên biển, máy quay lùi chậm").size(), "Hoàng hôn");
    EXPECT_EQ(read_file(file), expected);
}

// A workbook is edited in the spreadsheet program: "Sửa" says so, in the
// log and in a box, and opens no editor; the file and the list stay.
TEST(StoryboardWindow, AWorkbookRefusesEdits) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "shots.xlsx";
    const std::string bytes = workbook_of({{"prompt", "name"}, {"Bình minh", "intro"}, {"Hoàng hôn", "outro"}});
    write_file(file, bytes);
    load_and_wait(f, file, 2);
    ASSERT_EQ(a.prompts.at(2)->name, "outro");

    const std::string refusal = "Không sửa được shots.xlsx: hãy sửa trong bảng tính.";
    button_with_text(row_of(a, 2), QString::fromUtf8("Sửa"))->click();
    EXPECT_EQ(editor(), nullptr);
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].text, refusal);
    EXPECT_TRUE(wait_until([&] { return log_text(a).find(refusal + "\n") != std::string::npos; })) << log_text(a);
    EXPECT_EQ(a.prompts.at(2)->text, "Hoàng hôn");
    EXPECT_FALSE(a.has_unsaved_edits());
    EXPECT_EQ(read_file(file), bytes);
}

// A batch whose plan costs more than the cap allows its accounts asks
// first; "Không" sends nothing, "Có" runs it, and within the cap (or
// without one) nobody is asked. The plan line follows the videos the batch
// leaves.
TEST(StoryboardWindow, ABatchOverTheCapAsksFirst) {
    testkit::TempWorkDir work("clipmill-app");
    set_resource_dir(work.path());
    auto dialogs = std::make_shared<RecordingDialogs>();
    std::atomic<int> starts{0};
    app::AppOptions options;
    options.dialogs = dialogs;
    // A browser that never starts: the batch ends at once. It leaves a video
    // behind first, as a batch would that made one.
    options.start_browser = [&](const fs::path&, const std::optional<std::string>&, bool,
                                bool) -> std::shared_ptr<webdriver::Browser> {
        ++starts;
        write_file(DOWNLOADS_DIR() / "cafe.mp4", "a video");
        throw std::runtime_error("no browser in this test");
    };
    auto app = std::make_unique<app::UCLoginApp>(options);
    auto& a = *app;
    fs::create_directories(profile_dir());
    const fs::path file = work.path() / "shots.csv";
    write_file(file, kShotsCsv);
    a.load_prompts_file(u8string(file));
    ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 3 && !a.render_pending(); }));
    model_combo(a)->setCurrentText("Veo 3 - Fast");
    ASSERT_EQ(plan_text(a), "3 dòng, 4 video, dự kiến 60 credit");
    const std::string question =
        "Kế hoạch của lô: 3 dòng, 4 video, dự kiến 60 credit, hơn 10 credit mà giới hạn cho phép. Vẫn chạy?";

    struct Case {
        const char* what;
        int cap;
        std::deque<bool> answers;
        bool asked;
        bool runs;
    };
    const Case cases[] = {
        {"over, Không", 50, {false}, true, false},
        {"at the cap", 60, {}, false, true},
        {"no cap", 0, {}, false, true},
        {"over, Có", 50, {true}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(DOWNLOADS_DIR() / "cafe.mp4");
        a.root->findChild<QSpinBox*>("maxCredits")->setValue(c.cap);
        dialogs->boxes.clear();
        dialogs->answers = c.answers;
        const int before = starts.load();
        a.start_generation();
        const bool asked = !dialogs->boxes.empty() && dialogs->boxes[0].kind == "question";
        EXPECT_EQ(asked, c.asked);
        if (asked) {
            EXPECT_EQ(dialogs->boxes[0].title, "Vượt giới hạn credit");
            EXPECT_EQ(dialogs->boxes[0].text, question);
        }
        if (!c.runs) {
            EXPECT_FALSE(a.is_running);
            EXPECT_EQ(a.running_batch(), nullptr);
            pump(100);
            EXPECT_EQ(starts.load(), before) << "no browser was started";
            EXPECT_TRUE(wait_until([&] { return log_text(a).find("Không chạy lô") != std::string::npos; }));
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return starts.load() > before; }, 10000));
        ASSERT_TRUE(wait_until([&] { return !a.is_running && a.running_batch() == nullptr; }, 20000));
        // The batch's end draws the plan again: cafe's video is there now.
        EXPECT_TRUE(wait_until([&] { return plan_text(a) == "3 dòng, 4 video, dự kiến 40 credit; đã có 1 video"; }))
            << plan_text(a);
    }
    a.on_close();
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

// "Tạo lại prompt này" on a storyboard row works on the row's own file: a
// video there made for another text, or with other settings than the row's
// own, is named in the question; one the row made is replaced without one.
TEST(StoryboardWindow, ARowsRegenerationUsesItsOwnFile) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path file = f.work.path() / "shots.csv";
    write_file(file, kShotsCsv);
    load_and_wait(f, file, 3);
    const std::string video = u8string(DOWNLOADS_DIR() / "cafe.mp4");
    write_file(u8path(video), "a video");

    struct Case {
        const char* what;
        std::string prompt, aspect;
        bool asked;
    };
    const Case cases[] = {
        {"another text", "an older shot", "Khổ ngang (16:9)", true},
        {"the row's text in 9:16", "Cận cảnh tách cà phê", "Khổ dọc (9:16)", true},
        {"the row's own", "Cận cảnh tách cà phê", "Khổ ngang (16:9)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs::Sidecar side;
        side.index = 3;
        side.name = "cafe";
        side.prompt = c.prompt;
        side.aspect = c.aspect;
        runs::write_sidecar(video, side);
        f.dialogs->boxes.clear();
        f.dialogs->answers = {false};
        button_with_text(row_of(a, 3), QString::fromUtf8("Tạo lại prompt này"))->click();
        ASSERT_FALSE(f.dialogs->boxes.empty());
        if (c.asked) {
            EXPECT_EQ(f.dialogs->boxes[0].kind, "question");
            EXPECT_EQ(f.dialogs->boxes[0].text, "cafe.mp4 là video của một prompt khác. Thay thế?");
            EXPECT_EQ(f.dialogs->boxes.size(), 1u) << "'Không' starts nothing";
        } else {
            // Straight on, to the missing sign-in of this test's folder.
            EXPECT_EQ(f.dialogs->boxes[0].text, "Hãy đăng nhập trước khi tạo lại.");
        }
        EXPECT_EQ(a.holdings().running(runs::Use::Regeneration), 0);
    }
}
