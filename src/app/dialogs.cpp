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
        QMessageBox::information(parent, q(title), q(text));
    }
    void error(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox::critical(parent, q(title), q(text));
    }
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
        return QMessageBox::question(parent, q(title), q(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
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
        const QString path = QFileDialog::getOpenFileName(parent, q(title), QString(), q(filters));
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }
    std::optional<std::string> ask_text(QWidget* parent, const std::string& title, const std::string& label) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, q(title), q(label), QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return text.toStdString();
    }
};

}  // namespace

std::shared_ptr<Dialogs> make_message_box_dialogs() { return std::make_shared<MessageBoxDialogs>(); }

}  // namespace clipmill::app
