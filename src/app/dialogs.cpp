#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QInputDialog>
#include <QMessageBox>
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
