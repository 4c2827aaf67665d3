#include "app/guarded_application.hpp"

#include <cstdio>
#include <exception>

namespace clipmill::app {

void report_action_error(const char* what) {
    std::fprintf(stderr, "Lỗi trong tác vụ giao diện: %s\n", what);
    std::fflush(stderr);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report_action_error(e.what());
    } catch (...) {
        report_action_error("lỗi không rõ");
    }
    return false;
}

}  // namespace clipmill::app
