// The program's start: folders, the application object, the event loop, and
// the immediate end of the process once the window is gone.
#pragma once
#include <functional>
#include <string>

#include "app/app_options.hpp"

namespace clipmill::app {

class UCLoginApp;

// DOWNLOADS_DIR and ARTIFACTS_DIR from the working folder, then both made.
void prepare_program_folders();

// A start that failed: one message on standard error and, when a window can
// be shown, in a message box.
void report_start_failure(const std::string& what);

struct ProgramHooks {
    // What the window is built with; the shipped program keeps the defaults.
    AppOptions options;
    // Runs after the application object is built, before the window is shown.
    std::function<void(UCLoginApp&)> before_run;
};

// The whole program. Returns non-zero only when the start fails; after the
// event loop it ends the process at once, so running background threads
// neither hold up the exit nor touch destroyed objects.
int run_program(int argc, char** argv, const ProgramHooks& hooks = {});

}  // namespace clipmill::app
