/*
 * Stands in for the person at the window during tests. A dialog call returns without showing
 * anything: it records a box, in some kinds runs the on_box hook, and takes its answer from a
 * queue or a preset field, with a cancelling answer when none is set. Window code reaches this
 * through the fixture, which passes the dialogs in as options and builds the window on a temporary
 * resource folder. Rendering and posted calls need a running event loop, so tests change state,
 * wait, and then read the widgets through the lookup helpers.
 */
#include "app_test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "core/paths.hpp"

namespace clipmill::apptest {

// The hook runs before this returns, so the window code that opened the box is still on the stack,
// as with a real modal box. A hook may therefore run its own event loop or click buttons.
void RecordingDialogs::info(QWidget*, const std::string& title, const std::string& text) {
    boxes.push_back({"info", title, text});
    if (on_box) on_box(boxes.back());
}
void RecordingDialogs::error(QWidget*, const std::string& title, const std::string& text) {
    boxes.push_back({"error", title, text});
    if (on_box) on_box(boxes.back());
}
bool RecordingDialogs::ask_yes_no(QWidget*, const std::string& title, const std::string& text) {
    // Only the record is made here; on_box is not called for this kind.
    boxes.push_back({"question", title, text});
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}
app::Dialogs::SaveChoice RecordingDialogs::ask_save(QWidget*, const std::string& title, const std::string& text) {
    boxes.push_back({"save", title, text});
    if (save_answers.empty()) return SaveChoice::Cancel;
    const SaveChoice a = save_answers.front();
    save_answers.pop_front();
    return a;
}
std::optional<std::string> RecordingDialogs::open_file_name(QWidget*, const std::string& title,
                                                            const std::string& filters) {
    // The text stays empty because the filters go to last_filters. next_file is not used up, so a
    // second call gets the same path.
    boxes.push_back({"open", title, ""});
    last_filters = filters;
    return next_file;
}

std::optional<std::string> RecordingDialogs::ask_text(QWidget*, const std::string& title, const std::string& label) {
    boxes.push_back({"text", title, label});
    return next_text;
}

int RecordingDialogs::ask_choice(QWidget*, const std::string& title, const std::string& text,
                                 const std::vector<std::string>& buttons, int cancel_index) {
    boxes.push_back({"choice", title, text});
    last_choices = buttons;
    if (on_box) on_box(boxes.back());
    if (choice_answers.empty()) return cancel_index;
    // The answer is matched by button text, so a test does not depend on button order: with
    // buttons A, B, C the answer "B" returns 1. A text that no button has is still used up and
    // returns cancel_index.
    const std::string answer = choice_answers.front();
    choice_answers.pop_front();
    const auto it = std::find(buttons.begin(), buttons.end(), answer);
    return it == buttons.end() ? cancel_index : static_cast<int>(it - buttons.begin());
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    return QTest::qWaitFor(done, timeout_ms);
}

void pump(int ms) {
    // Waits in steps of 5 ms so events keep being handled. With ms at 0 the loop body never runs
    // and no event is processed.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QTest::qWait(5);
}

// The null receiver covers the objects of this thread. Calling it directly matters because
// deletions posted with deleteLater wait for an event loop, which a test may not enter again.
void flush_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

AppFixture::AppFixture() {
    // A resource folder without icon.ico.
    set_resource_dir(work.path());
    // The window takes its icon from the resource folder while it is built, so the folder has to
    // be set first.
    app::AppOptions options;
    options.dialogs = dialogs;
    app = std::make_unique<app::UCLoginApp>(options);
}

AppFixture::~AppFixture() {
    // The window goes first and its deferred deletions are flushed next, while the work folder
    // member still exists. The resource folder is process-wide, so it is put back for the next
    // test.
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

void AppFixture::load_items(int n) {
    app->prompts.replace_all(make_items(n));
    // render_and_wait keeps the current page by default, so a page left over from an earlier list
    // must be reset here.
    app->current_page = 1;
    render_and_wait();
}

void AppFixture::render_and_wait(bool reset_to_first) {
    app->render_page(reset_to_first);
    wait_until([&] { return !app->render_pending(); });
}

std::string AppFixture::page_label() const { return app->page_info->text().toStdString(); }

std::vector<int> row_indexes(const app::UCLoginApp& a) {
    std::vector<int> out;
    QLayout* lay = a.list_frame->widget()->layout();
    for (int i = 0; i < lay->count(); ++i) {
        // Layout items that hold no widget, such as spacers, are skipped. A widget without the
        // property would be listed as 0.
        if (QWidget* w = lay->itemAt(i)->widget()) out.push_back(w->property("prompt_index").toInt());
    }
    return out;
}

QWidget* row_of(const app::UCLoginApp& a, int idx) {
    QLayout* lay = a.list_frame->widget()->layout();
    for (int i = 0; i < lay->count(); ++i) {
        QWidget* w = lay->itemAt(i)->widget();
        if (w && w->property("prompt_index").toInt() == idx) return w;
    }
    return nullptr;
}

QWidget* child_named(QWidget* parent, const char* name) {
    // Searches the whole subtree, not just direct children. Accepting a null parent lets the
    // result of row_of be passed straight in.
    return parent ? parent->findChild<QWidget*>(QString::fromUtf8(name)) : nullptr;
}

QPushButton* button_with_text(QWidget* parent, const QString& text) {
    if (!parent) return nullptr;
    for (auto* b : parent->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

std::string log_text(const app::UCLoginApp& a) { return a.log_box->toPlainText().toStdString(); }


// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Indexes start at 1: n = 2 gives "prompt 1" and "prompt 2" with the default stem. n must not be
// negative, since it is cast to an unsigned size for reserve.
std::vector<PromptItem> make_items(int n, const std::string& stem) {
    std::vector<PromptItem> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) v.push_back({i, stem + std::to_string(i), target_path_for_index(i)});
    return v;
}

}  // namespace clipmill::apptest
