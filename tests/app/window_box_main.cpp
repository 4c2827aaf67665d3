// The window program as shipped (real message boxes), which presses "Bắt đầu
// tạo" as soon as it runs, in a folder without a profile: the box "Chưa có
// profile. Bấm 'Đăng nhập' trước." opens, and the file "box-open" appears
// while a message box is open, so a test can send a stop signal right then.
#include <fstream>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/program.hpp"
#include "app/uc_login_app.hpp"

int main(int argc, char** argv) {
    clipmill::app::ProgramHooks hooks;
    hooks.before_run = [](clipmill::app::UCLoginApp& app) {
        app.prompt_var = "Một chú mèo";
        QTimer::singleShot(0, app.btn_start, [&app] { app.btn_start->click(); });
        auto* watch = new QTimer(QCoreApplication::instance());
        QObject::connect(watch, &QTimer::timeout, [] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) std::ofstream("box-open") << "open";
        });
        watch->start(50);
    };
    return clipmill::app::run_program(argc, argv, hooks);
}
