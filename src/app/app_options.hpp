// What the window is given at construction: where Flow lives and how message
// boxes are shown. The shipped program passes the defaults.
#pragma once
#include <memory>

#include "app/dialogs.hpp"
#include "flow/flow_site.hpp"

namespace clipmill::app {

struct AppOptions {
    flow::FlowSite site;
    // Null: real message boxes and file dialogs.
    std::shared_ptr<Dialogs> dialogs;
};

}  // namespace clipmill::app
