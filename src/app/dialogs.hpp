// The message boxes, the file-open dialog and the one-line question of the window behind one small
// interface, so that tests can answer them without a person.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace clipmill::app {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // True for "yes".
    virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // `filters` in Qt's form ("Text (*.txt);;All (*.*)"); no value when cancelled.
    virtual std::optional<std::string> open_file_name(QWidget* parent, const std::string& title,
                                                      const std::string& filters) = 0;
    // A question with "Lưu", "Không lưu" and "Hủy"; closing the box is "Hủy".
    enum class SaveChoice { Save, Discard, Cancel };
    virtual SaveChoice ask_save(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // A question with the given buttons, left to right; the index of the one
    // pressed. Closing the box (Escape, the title bar) is `cancel_index`.
    virtual int ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                           const std::vector<std::string>& buttons, int cancel_index) = 0;
    // One line of text; no value when cancelled.
    virtual std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                                const std::string& label) = 0;
};

// Real QMessageBox / QFileDialog boxes; they block until the user answers.
std::shared_ptr<Dialogs> make_message_box_dialogs();

}  // namespace clipmill::app
