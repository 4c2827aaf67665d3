// The clipmill program with one addition: it ends as soon as its window has
// painted for the first time. The start-up benchmark times it from outside.
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include "app/program.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <cstdlib>
#endif

namespace {

[[noreturn]] void end_now(int code) {
    std::fflush(stdout);
#if defined(_WIN32)
    std::quick_exit(code);
#else
    ::_exit(code);
#endif
}

class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(obj);
            if (w && w->window() == window_) {
                std::printf("shown\n");
                end_now(0);
            }
        }
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

int main(int argc, char** argv) {
    clipmill::app::ProgramHooks hooks;
    hooks.before_run = [](clipmill::app::UCLoginApp& app) {
        qApp->installEventFilter(new FirstPaint(app.root.data()));
        QTimer::singleShot(20000, [] { end_now(2); });
    };
    return clipmill::app::run_program(argc, argv, hooks);
}
