// The settings dialog of an open Flow project: opening it, picking an entry
// of one of its comboboxes, and one operation per setting the runs make
// (one output per prompt, aspect ratio, model). Nothing here logs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/browser.hpp"

namespace clipmill::flow {

// Clicks the settings button ("Cài đặt", "Settings" or the "tune" icon).
// True when one was found and clicked; never throws.
bool open_settings_panel(webdriver::Browser& driver);

// Finds the dialog's combobox named by the first label that shows up, opens
// it and clicks the first option found (exact pass, then case-insensitive
// pass). True when an entry was clicked. Throws only when reading the
// combobox's "aria-controls" fails.
bool select_from_combobox_in_dialog(webdriver::Browser& driver, const std::vector<std::string>& labels,
                                    const std::vector<std::string>& options);

void set_outputs_one(webdriver::Browser& driver);
// Does nothing for no value or an empty text.
void set_aspect_ratio(webdriver::Browser& driver, const std::optional<std::string>& aspect_choice);
void set_model(webdriver::Browser& driver, const std::optional<std::string>& model_name);

// The option texts an aspect choice asks for: the portrait list when the
// choice holds "9:16", or "dọc" / "portrait" in any case; else landscape.
const std::vector<std::string>& aspect_options_for(std::string_view aspect_choice);

// The fixed lists of the dialog.
const std::vector<std::string>& OUTPUTS_LABELS();
const std::vector<std::string>& OUTPUTS_OPTIONS();
const std::vector<std::string>& ASPECT_LABELS();
const std::vector<std::string>& ASPECT_PORTRAIT_OPTIONS();
const std::vector<std::string>& ASPECT_LANDSCAPE_OPTIONS();
const std::vector<std::string>& MODEL_LABELS();

}  // namespace clipmill::flow
