// The settings of a page whose settings are a pane of radio groups and a
// model menu (the newer page): each setting clicked, then read back from
// the page anew, since here a setting that did not take costs money (x2
// doubles the price). Labels, option texts and locators come from the page
// description. Nothing here logs.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// A setting that could not be made or did not take. what() says which, in
// Vietnamese, with the choice asked for.
class SettingNotMade : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option the page shows but keeps locked for this account (a plan
// without it): the row that asks for it cannot be made here, the page is fine.
class SettingNotAllowed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One radio setting: its group's labels and the option texts that mean the
// choice (any of them).
struct RadioChoice {
    std::vector<std::string> labels;
    std::vector<std::string> options;
};

// The radio settings a run makes on such a page: Video, Frames (Ingredients
// for a row of reference pictures), the aspect (landscape when none is
// chosen), the outputs, and the duration where the description names its
// group and one is asked for.
std::vector<RadioChoice> run_radio_choices(const PageDescription& page, const std::optional<std::string>& aspect_choice,
                                           int outputs = 1, std::optional<int> duration = std::nullopt,
                                           bool ingredients = false);

// Reads the pane: the choices that already show checked are left alone.
// Clicks each other one, closes the pane, and reopens it until every
// choice shows checked (the description's checked attribute reads "true"),
// up to `readback` ms. Returns how many were clicked. Throws SettingNotMade
// naming the first choice that could not be clicked or did not take,
// SettingNotAllowed for a radio the page shows disabled; browser errors of a
// gone browser pass.
int set_radio_choices(webdriver::Browser& driver, const PageDescription& page, const std::vector<RadioChoice>& choices,
                      int readback_ms = 4000);

// Picks `model` in the model menu and waits until the model button shows it
// (up to `readback` ms). Throws SettingNotMade.
void set_menu_model(webdriver::Browser& driver, const PageDescription& page, const std::string& model,
                    int readback_ms = 4000);

// What the model button shows now; no value without a model button.
std::optional<std::string> model_shown(webdriver::Browser& driver, const PageDescription& page);

// Whether the choice's radio shows checked in the open pane.
bool radio_checked(webdriver::Browser& driver, const PageDescription& page, const RadioChoice& choice);

}  // namespace clipmill::flow
