// The window program's QApplication: every event it delivers (a click on a
// control, a timer, a posted call) goes through notify, so an error escaping
// any action is caught there, written to standard error, and ends that action
// only; the window stays usable.
#pragma once
#include <QApplication>

namespace clipmill::app {

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// What an action's escaped error leaves behind: one line on standard error.
void report_action_error(const char* what);

}  // namespace clipmill::app
