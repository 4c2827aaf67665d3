// Where Flow and the Google sign-in live, and what Flow's page looks like.
// The shipped program uses the real hosts; tests and the demo point it at the
// local simulator.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "flow/page_description.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {

struct FlowSite {
    // Base URL of the Flow host, without a trailing slash ("https://labs.google").
    std::string base_url = DEFAULT_FLOW_BASE_URL;
    // A host whose presence in the address also means a Google sign-in page,
    // beside the description's own; tests give one that never occurs.
    std::string account_host;
    // The description of the page in force, read once per start.
    std::shared_ptr<const PageDescription> page = builtin_page();

    std::string about_url() const { return base_url + page->addresses.about; }
    // Where a page of this description is entered: on the Flow host given
    // (--flow-url, a simulator) every page is looked for there; on the real
    // one, a page with a host of its own is on that host.
    std::string start_url(const PageDescription& d) const {
        const bool own_host = !d.addresses.host.empty() && base_url == DEFAULT_FLOW_BASE_URL;
        return (own_host ? d.addresses.host : base_url) + d.addresses.about;
    }
    // Every page kind's description in force, the older page first.
    std::vector<std::shared_ptr<const PageDescription>> pages() const { return pages_in_force(page); }
};

// Whether an address is one of Google's sign-in pages: it holds the
// description's sign-in host, one of its signed-out words or the site's
// account host, in any case.
bool is_sign_in_address(const FlowSite& site, const std::string& url);

}  // namespace clipmill::flow
