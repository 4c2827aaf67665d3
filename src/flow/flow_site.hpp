// Where Flow and the Google sign-in live. The shipped program uses the real
// hosts; tests and the demo point it at the local simulator.
#pragma once
#include <string>

#include "core/settings.hpp"

namespace clipmill::flow {

struct FlowSite {
    // Base URL of the Flow host, without a trailing slash ("https://labs.google").
    std::string base_url = DEFAULT_FLOW_BASE_URL;
    // Host whose presence in the address means a Google sign-in page.
    std::string account_host = DEFAULT_ACCOUNT_HOST;

    std::string about_url() const { return base_url + "/flow/about"; }
};

}  // namespace clipmill::flow
