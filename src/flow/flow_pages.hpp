// Flow's own pages: entering Flow from its about page, closing the changelog
// popup, finding the prompt box, pressing Create, and submitting the first
// prompt (new project and settings) and every later one. Every locator and
// text comes from the page description; each role's candidates are tried in
// their order.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/log_sink.hpp"
#include "flow/page_description.hpp"
#include "flow/role_match.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

using Secs = std::chrono::duration<double>;

// The prompt as it is typed into the prompt box: every tab and every line
// break (LF, CR, CR LF, U+2028, U+2029) becomes one space (the Tab key would
// move the focus away, the Enter key may submit), the rest is kept as it is.
std::string typeable_prompt(std::string_view prompt_text);

// Clicks the entry link ("Create with Flow") and follows Flow into a second
// tab when one opens. Returns which candidate of the entry link was clicked.
// Throws TimeoutError "Không tìm thấy 'Create with Flow'." when no entry
// link could be clicked. `entry_wait` is per candidate; only tests shorten it.
std::size_t click_create_with_flow(webdriver::Browser& driver, const PageDescription& page, LogSink& logger,
                                   const std::string& who, Secs entry_wait = std::chrono::seconds(8));

// Closes Flow's changelog popup when one shows within `quick_timeout`.
// True when a button of it was clicked; never throws.
bool dismiss_flow_changelog_if_present(webdriver::Browser& driver, const PageDescription& page, LogSink& logger,
                                       const std::string& who,
                                       Secs quick_timeout = std::chrono::milliseconds(1200));

// The prompt box and the candidate that found it; throws RoleNotFound when
// none does within 3 s each.
RoleMatch find_prompt_box(webdriver::Browser& driver, const PageDescription& page);

// The first of a role's candidates found on the page (displayed and enabled
// when `clickable`), in the role's order, every candidate looked at in each
// round of one shared wait: a page that only the last candidate fits costs
// a round, not every earlier candidate's wait. No value once `wait` ran
// out; the errors of a gone browser pass.
std::optional<RoleMatch> find_role(webdriver::Browser& driver, const PageDescription& page, Role role,
                                   std::chrono::milliseconds wait, bool clickable);
webdriver::Element find_textarea(webdriver::Browser& driver, const PageDescription& page);

// The browser went while Create was being clicked: the page may have taken
// the press (a paid generation) or not. Carries the browser's error.
class CreatePressLost : public webdriver::BrowserError {
public:
    explicit CreatePressLost(const webdriver::BrowserError& e) : BrowserError(e.code(), e.what()) {}
};

// Presses Create in up to `passes` passes (the product makes 12). True when
// clicked. Throws only CreatePressLost, when the browser no longer answers
// after a click failed.
bool click_create(webdriver::Browser& driver, const PageDescription& page, LogSink& logger, const std::string& who,
                  int passes = 12);
// Looks for Create without pressing it, in up to `passes` passes of 1 s per
// candidate; no value when none is there.
// A page that asks again after Create ("Confirm before generating"): one
// look, no wait, for the confirming button of such a question; clicked when
// there. The answer is part of the same press. True when it clicked; the
// errors of a gone browser pass.
bool answer_generate_confirmation(webdriver::Browser& driver, const PageDescription& page);

std::optional<RoleMatch> find_create(webdriver::Browser& driver, const PageDescription& page, int passes = 2);

// Clicks "New project" in up to `passes` passes (1 s per candidate, 0.15 s
// between passes); the candidate clicked, or no value. Never throws.
std::optional<RoleMatch> click_new_project(webdriver::Browser& driver, const PageDescription& page, int passes = 8);

// Thrown by a check that decided Create must not be pressed (a price
// above what the settings should cost, a budget reached). Nothing was paid.
class PressWithheld : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The prompt box did not take the text exactly (a page that changed it as
// it was typed); Create was not pressed.
class PromptNotTaken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A browser's first send goes into a project of its own: "New project" is
// clicked when the page has one (`new_project_passes` is 8 in the product)
// and a changelog popup that shows is closed. Never throws for a missing
// button; browser errors of a gone browser pass.
void open_new_project(webdriver::Browser& driver, const PageDescription& page, LogSink& logger,
                      const std::string& who, int new_project_passes = 8);

// The model a run asks of this page: the one chosen, else the description's
// default model (no value when it has none).
std::optional<std::string> model_for_page(const PageDescription& page, const std::optional<std::string>& model_name);

}  // namespace clipmill::flow
