// What a page step found of a role, and the error of a role none of whose
// candidates matched, so that callers (doctor, the runs) can say which
// candidate served or which role the page no longer has.
#pragma once
#include <cstddef>
#include <string>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

struct RoleMatch {
    webdriver::Element element;
    std::size_t candidate = 0;  // from 0, in the role's order
    std::size_t count = 0;      // candidates the role has
    std::string text() const { return candidate_text(candidate, count); }
};

// A role that no candidate found within its waits. A timeout error, as the
// wait's own error was before, so callers that catch those still do.
class RoleNotFound : public webdriver::TimeoutError {
public:
    RoleNotFound(Role role, std::size_t candidates)
        : webdriver::TimeoutError("Không thấy " + std::string(role_info(role).name) + " trên trang (" +
                                  std::to_string(candidates) + " mẫu của vai trò '" + role_info(role).key +
                                  "' đều không khớp)."),
          role_(role) {}
    Role role() const { return role_; }

private:
    Role role_;
};

// The locator of a candidate that is a locator (an XPath or a link text).
inline webdriver::By by_of(const Candidate& c) {
    switch (c.by) {
        case Candidate::By::LinkText: return webdriver::By::link_text(c.value);
        case Candidate::By::PartialLinkText: return webdriver::By::partial_link_text(c.value);
        default: return webdriver::By::xpath(c.value);
    }
}

}  // namespace clipmill::flow
