// The settings dialog of an open Flow project: opening it, picking an entry
// of one of its controls, reading back what a control shows, and one
// operation per setting the runs make (one output per prompt, aspect ratio,
// model). The labels, option texts and locators come from the page
// description. Nothing here logs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow/page_description.hpp"
#include "flow/role_match.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// Clicks the settings button; the candidate clicked, or no value when none
// was found. Never throws.
std::optional<RoleMatch> open_settings_panel(webdriver::Browser& driver, const PageDescription& page);

// Finds the dialog's control named by the first label that shows up, opens
// it and clicks the first option found (one pass per option candidate of the
// description: exact, then case-folded). The option text clicked, or no
// value. Throws only when reading the control's list attribute fails.
std::optional<std::string> select_from_combobox_in_dialog(webdriver::Browser& driver, const PageDescription& page,
                                                          const std::vector<std::string>& labels,
                                                          const std::vector<std::string>& options);

// What the control named by one of `labels` shows now, its label taken out
// and its white space collapsed; no value when no such control is there.
std::optional<std::string> setting_value_shown(webdriver::Browser& driver, const PageDescription& page,
                                               const std::vector<std::string>& labels);

void set_outputs_one(webdriver::Browser& driver, const PageDescription& page);
// Does nothing for no value or an empty text.
void set_aspect_ratio(webdriver::Browser& driver, const PageDescription& page,
                      const std::optional<std::string>& aspect_choice);
void set_model(webdriver::Browser& driver, const PageDescription& page, const std::optional<std::string>& model_name);

// The option texts an aspect choice asks for: the portrait list when the
// choice holds "9:16", or "dọc" / "portrait" in any case; else landscape.
const std::vector<std::string>& aspect_options_for(const PageDescription& page, std::string_view aspect_choice);

// The option texts of `n` outputs: the description's texts of one output
// ("1", "x1") with their 1 made n; those without a digit serve one output only.
std::vector<std::string> outputs_options_for(const PageDescription& page, int n);

// The option texts of a duration of `seconds` ("8s", "8 s", "8 giây").
std::vector<std::string> duration_options_for(int seconds);

}  // namespace clipmill::flow
