// Helpers of the window tests: message boxes answered by the test, polling
// the event loop, a window in a fresh working folder, and reading the list.
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/dialogs.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "support/scoped_path.hpp"
#include "support/temp_dir.hpp"

class QWidget;
class QPushButton;

namespace clipmill::apptest {

struct Box {
    std::string kind;  // "info", "error", "question", "save", "open", "text"
    std::string title;
    std::string text;
};

// Records every box; answers questions from a queue (no answer left: "no")
// and the file dialog with a set path (none: cancelled).
class RecordingDialogs final : public app::Dialogs {
public:
    void info(QWidget*, const std::string& title, const std::string& text) override;
    void error(QWidget*, const std::string& title, const std::string& text) override;
    bool ask_yes_no(QWidget*, const std::string& title, const std::string& text) override;
    SaveChoice ask_save(QWidget*, const std::string& title, const std::string& text) override;
    std::optional<std::string> open_file_name(QWidget*, const std::string& title, const std::string& filters) override;
    std::optional<std::string> ask_text(QWidget*, const std::string& title, const std::string& label) override;
    int ask_choice(QWidget*, const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                   int cancel_index) override;

    std::vector<Box> boxes;
    std::deque<bool> answers;
    // Answers to ask_save (none left: "Hủy").
    std::deque<SaveChoice> save_answers;
    std::optional<std::string> next_file;
    // The answer to ask_text (none: cancelled).
    std::optional<std::string> next_text;
    std::string last_filters;
    // Answers to ask_choice, as button texts (none left: the cancel button).
    std::deque<std::string> choice_answers;
    // The buttons of the last ask_choice.
    std::vector<std::string> last_choices;
    // Runs inside info(); lets a test look at the state while a box is open.
    std::function<void(const Box&)> on_box;
};

// Runs the event loop until `done` holds or `timeout_ms` passes; the result of `done`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);
// Runs the event loop for `ms` milliseconds.
void pump(int ms);
// Deletes widgets whose deletion was deferred.
void flush_deferred_deletes();

// A window in a fresh working folder without the icon.
struct AppFixture {
    AppFixture();
    ~AppFixture();
    testkit::TempWorkDir work{"clipmill-app"};
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::unique_ptr<app::UCLoginApp> app;

    // Replaces the list with n prompts "prompt {i}" and renders page 1 to its end.
    void load_items(int n);
    void render_and_wait(bool reset_to_first = false);
    std::string page_label() const;
};

// The prompt indexes of the rows in the list area, top to bottom.
std::vector<int> row_indexes(const app::UCLoginApp& a);
// The row widget of prompt idx, or null.
QWidget* row_of(const app::UCLoginApp& a, int idx);
// A child of `parent` by object name, or null.
QWidget* child_named(QWidget* parent, const char* name);
// A push button under `parent` whose text is `text`, or null.
QPushButton* button_with_text(QWidget* parent, const QString& text);
// The log view's text.
std::string log_text(const app::UCLoginApp& a);

using testkit::ScopedPath;

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
std::vector<PromptItem> make_items(int n, const std::string& stem = "prompt ");

}  // namespace clipmill::apptest
