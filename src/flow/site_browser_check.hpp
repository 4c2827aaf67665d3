// The two looks at a page description that need a browser: whether every
// XPath of it compiles (document.evaluate, before a run's first step), and,
// when a page step has failed, how many elements each candidate of each role
// matches on the page at that moment (site-check.json), so that a user's
// report shows what changed.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// The XPath each candidate stands for, with its placeholders filled with a
// sample literal and a step put behind a sample locator; empty for a
// candidate that is no XPath (a text, a link text).
std::vector<std::string> compilable_xpaths(const PageDescription& page, Role role);

// Throws SiteError with one line per XPath the browser does not compile,
// naming the file the role came from. One script call; browser errors pass.
void check_xpaths_in_browser(webdriver::Browser& driver, const PageDescription& page);

// {"page", "description", "url", "roles": {key: {"name", "counts": [n per candidate]}}}.
// A count is null where it cannot be told now (a role found inside another
// that is not on the page, a list that is not open); -1 for a candidate that
// does not compile. `prompt` fills the card's prompt when the step had one.
// One script call; browser errors pass.
nlohmann::json site_check(webdriver::Browser& driver, const PageDescription& page,
                          const std::optional<std::string>& prompt = std::nullopt);

}  // namespace clipmill::flow
