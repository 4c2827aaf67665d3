// Whether a modal dialog lies over Flow's page: a popup the description
// does not know still takes the clicks a send makes, so it is told apart
// from "no popup" by what the page says of itself (the dialog roles and
// aria-modal of the accessibility tree), not by its wording or look.
#pragma once
#include <optional>
#include <string>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// The text (or accessible name) of the first visible modal dialog that is
// not the page's own settings pane, shortened to one line; no value when
// none is showing. Throws the browser's errors.
std::optional<std::string> modal_dialog_over_page(webdriver::Browser& driver, const PageDescription& page);

}  // namespace clipmill::flow
