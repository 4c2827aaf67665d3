// What the window is given at construction: where Flow lives, how message
// boxes are shown and how browsers are started. The shipped program passes the defaults.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "app/dialogs.hpp"
#include "flow/flow_site.hpp"
#include "runs/run_settings.hpp"
#include "runs/run_timings.hpp"

namespace clipmill::app {

struct AppOptions {
    flow::FlowSite site;
    // Null: real message boxes and file dialogs.
    std::shared_ptr<Dialogs> dialogs;
    // Null: make_uc_driver. Tests wrap it, e.g. to keep the sign-in browser
    // headless where no display exists.
    runs::DriverFactory start_browser;
    // The waits and limits of the runs; only tests shorten them.
    runs::RunTimings timings;
    // Where the window's choices are kept between starts (an INI file); none:
    // nothing is remembered (tests).
    std::optional<std::filesystem::path> settings_file;
};

}  // namespace clipmill::app
