// The run actions of the window. The batch run and the single-prompt
// regeneration are wired to their engines separately; until then the buttons
// say so in the log.
#include "app/uc_login_app.hpp"

namespace clipmill::app {

namespace {
constexpr const char* NOT_READY = "Chức năng này chưa sẵn sàng.";
}

void UCLoginApp::start_generation() {
    if (logger) logger->log(NOT_READY);
}

void UCLoginApp::regenerate_single(int idx, const std::string& text) {
    (void)idx;
    (void)text;
    if (logger) logger->log(NOT_READY);
}

}  // namespace clipmill::app
