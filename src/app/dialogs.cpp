#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace clipmill::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

class MessageBoxDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const std::string& title, const std::string& text) override {
        show(QMessageBox::Information, parent, title, text);
    }
    void error(QWidget* parent, const std::string& title, const std::string& text) override {
        show(QMessageBox::Critical, parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox box(QMessageBox::Question, q(title), q(text), QMessageBox::NoButton, parent);
        QPushButton* yes = box.addButton(QString::fromUtf8("Có"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromUtf8("Không"), QMessageBox::NoRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    }
    int ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                   const std::vector<std::string>& buttons, int cancel_index) override {
        QMessageBox box(QMessageBox::Question, q(title), q(text), QMessageBox::NoButton, parent);
        std::vector<QPushButton*> made;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const bool cancel = static_cast<int>(i) == cancel_index;
            made.push_back(box.addButton(q(buttons[i]), cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        }
        if (cancel_index >= 0 && cancel_index < static_cast<int>(made.size())) {
            box.setEscapeButton(made[static_cast<std::size_t>(cancel_index)]);
            box.setDefaultButton(made[static_cast<std::size_t>(cancel_index)]);
        }
        box.exec();
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (box.clickedButton() == made[i]) return static_cast<int>(i);
        }
        return cancel_index;
    }
    SaveChoice ask_save(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox box(QMessageBox::Question, q(title), q(text), QMessageBox::NoButton, parent);
        QPushButton* save = box.addButton(QString::fromUtf8("Lưu"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(QString::fromUtf8("Không lưu"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QString::fromUtf8("Hủy"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == save) return SaveChoice::Save;
        if (box.clickedButton() == discard) return SaveChoice::Discard;
        return SaveChoice::Cancel;
    }
    std::optional<std::string> open_file_name(QWidget* parent, const std::string& title,
                                              const std::string& filters) override {
        // Where the desktop has its own dialog it speaks the user's language;
        // the toolkit's own one is given Vietnamese words.
        QFileDialog dialog(parent, q(title), QString(), q(filters));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8("Tìm trong:"));
        dialog.setLabelText(QFileDialog::FileName, QString::fromUtf8("Tên file:"));
        dialog.setLabelText(QFileDialog::FileType, QString::fromUtf8("Loại file:"));
        dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8("Mở"));
        dialog.setLabelText(QFileDialog::Reject, QString::fromUtf8("Hủy"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString path = dialog.selectedFiles().front();
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }
    std::optional<std::string> ask_text(QWidget* parent, const std::string& title, const std::string& label) override {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(q(title));
        dialog.setLabelText(q(label));
        dialog.setTextEchoMode(QLineEdit::Normal);
        dialog.setOkButtonText(QString::fromUtf8("Đồng ý"));
        dialog.setCancelButtonText(QString::fromUtf8("Hủy"));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.textValue().toStdString();
    }

private:
    // A message box whose one button reads "Đóng", not the toolkit's English "OK".
    static void show(QMessageBox::Icon icon, QWidget* parent, const std::string& title, const std::string& text) {
        QMessageBox box(icon, q(title), q(text), QMessageBox::NoButton, parent);
        QPushButton* close = box.addButton(QString::fromUtf8("Đóng"), QMessageBox::AcceptRole);
        box.setDefaultButton(close);
        box.setEscapeButton(close);
        box.exec();
    }
};

}  // namespace

std::shared_ptr<Dialogs> make_message_box_dialogs() { return std::make_shared<MessageBoxDialogs>(); }

}  // namespace clipmill::app
