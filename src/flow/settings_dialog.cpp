/*
 * Works the settings dialog through the browser. Each setter goes through pick_in_fresh_dialog,
 * which opens the dialog, finds a control by its label, clicks one of the accepted option texts
 * and sends Escape. Labels, options and locators are lists of alternatives tried in order, and a
 * miss shows up as an exception that moves the search on to the next one. The setters report
 * nothing about a pick that found no match; setting_value_shown reads a control back, but needs
 * the dialog already open.
 */
#include "flow/settings_dialog.hpp"

#include <chrono>
#include <thread>

#include "core/text.hpp"
#include "flow/control_text.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;

namespace {

// Each wait is spent on one locator, not on the whole search: with 2 labels and 2 templates, a
// control that is not there takes up to 4 x 3 s = 12 s to give up.
constexpr auto COMBOBOX_WAIT = 3s;
constexpr auto OPTION_WAIT = 4s;
constexpr auto AFTER_CLICK_PAUSE = 100ms;

// The label is the one of the alternatives that matched, kept so that setting_value_shown can cut
// it out of the control's text.
struct Control {
    wd::Element element;
    std::string label;
};

// Labels come before templates: the first label is tried with every template before the second
// label gets a turn. Any standard exception counts as a miss, a browser error as much as a
// timeout.
std::optional<Control> find_combobox(wd::Browser& driver, const PageDescription& page,
                                     const std::vector<std::string>& labels, std::chrono::milliseconds wait) {
    for (const auto& label : labels) {
        for (const auto& tmpl : page.values(Role::SettingControl)) {
            try {
                return Control{wd::wait_clickable(driver, wd::By::xpath(fill_xpath(tmpl, {{"label", label}})), wait),
                               label};
            } catch (const std::exception&) {
            }
        }
    }
    return std::nullopt;
}

// The click made by script comes first; the driver's own click is tried only when that one throws.
// False means both threw.
bool click_with_native_fallback(wd::Browser& driver, const wd::Element& e) {
    try {
        wd::script_click(driver, e);
        return true;
    } catch (const std::exception&) {
    }
    try {
        driver.click(e);
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

void press_escape_quietly(wd::Browser& driver) {
    try {
        driver.press_escape();
    } catch (...) {
    }
}

// Where the options are looked for: the list the control names (through the
// description's attribute), else the list that is open.
std::vector<std::string> option_scopes(wd::Browser& driver, const PageDescription& page, const wd::Element& control) {
    // The first attribute with a non-empty value wins. Reading it is outside any try, so a browser
    // error here leaves select_from_combobox_in_dialog as an exception, unlike a control or option
    // that is not found.
    std::string list_id;
    for (const auto& attribute : page.values(Role::SettingListAttribute)) {
        list_id = driver.attribute(control, attribute).value_or("");
        if (!list_id.empty()) break;
    }
    std::vector<std::string> scopes;
    if (list_id.empty()) return page.values(Role::SettingOpenList);
    for (const auto& tmpl : page.values(Role::SettingList)) scopes.push_back(fill_xpath(tmpl, {{"list", list_id}}));
    return scopes;
}

// Opens the dialog, picks from one control and closes the dialog again. An
// error reading the list attribute leaves without the Escape, as the caller
// drops the remaining settings anyway.
void pick_in_fresh_dialog(wd::Browser& driver, const PageDescription& page, const std::vector<std::string>& labels,
                          const std::vector<std::string>& options) {
    if (!open_settings_panel(driver, page)) return;
    select_from_combobox_in_dialog(driver, page, labels, options);
    // Sent whether or not an option was picked, so a failed pick does not leave its list or dialog
    // open for the next setting.
    press_escape_quietly(driver);
}

}  // namespace

// A candidate that is found but whose click throws is passed over like one that is missing. The
// index returned tells the caller which candidate served.
std::optional<RoleMatch> open_settings_panel(wd::Browser& driver, const PageDescription& page) {
    const auto& list = page.candidates(Role::SettingsButton);
    for (std::size_t i = 0; i < list.size(); ++i) {
        try {
            const wd::Element button = driver.find(by_of(list[i]));
            wd::script_click(driver, button);
            std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
            return RoleMatch{button, i, list.size()};
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<std::string> select_from_combobox_in_dialog(wd::Browser& driver, const PageDescription& page,
                                                          const std::vector<std::string>& labels,
                                                          const std::vector<std::string>& options) {
    const auto control = find_combobox(driver, page, labels, COMBOBOX_WAIT);
    if (!control) return std::nullopt;
    if (!click_with_native_fallback(driver, control->element)) return std::nullopt;

    // Read after the click on the control, so the attribute is taken as it stands once the control
    // has been opened.
    const std::vector<std::string> scopes = option_scopes(driver, page, control->element);
    // One pass per option candidate: the exact text for every option first,
    // then the case-folded one.
    for (const auto& step : page.values(Role::SettingOption)) {
        // Every miss can cost the full OPTION_WAIT: 2 steps, 2 options and 1 scope make up to 4 x
        // 4 s = 16 s. The order of the options is therefore both their preference and their cost.
        for (const auto& option : options) {
            // Both spellings are handed to every step, and the step's template takes the one it
            // names.
            const std::string xp_step = fill_xpath(step, {{"option", option}, {"option_lower", text::to_lower(option)}});
            for (const auto& scope : scopes) {
                try {
                    const wd::Element entry = wd::wait_clickable(driver, wd::By::xpath(scope + xp_step), OPTION_WAIT);
                    wd::script_click(driver, entry);
                    std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
                    // The text asked for, not the one the page shows, which may differ in case
                    // after a case-folded match.
                    return option;
                } catch (const std::exception&) {
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> setting_value_shown(wd::Browser& driver, const PageDescription& page,
                                               const std::vector<std::string>& labels) {
    const auto control = find_combobox(driver, page, labels, 1s);
    if (!control) return std::nullopt;
    // Without its icon glyphs, whose ligature words are text in the page.
    std::string shown = control_text(driver, control->element);
    // Only the first occurrence goes, so a value that repeats the label's word keeps it: label
    // "Model" in "Model Model A" leaves "Model A". Text without the label is kept whole.
    const auto at = shown.find(control->label);
    if (at != std::string::npos) shown.erase(at, control->label.size());
    return text::collapse_white_space(shown);
}

// The result refers to the description's own list, so `page` must outlive it.
const std::vector<std::string>& aspect_options_for(const PageDescription& page, std::string_view aspect_choice) {
    // The choice is the program's own menu entry (or a user's "9:16"), not a
    // text of Flow's, so the words that tell it are kept here.
    const std::string lower = text::to_lower(aspect_choice);
    // "16:9" does not contain "9:16" and so falls to landscape, as does any text that is not
    // recognised.
    const bool portrait = text::contains(aspect_choice, "9:16") || text::contains(lower, "dọc") ||
                          text::contains(lower, "portrait");
    return page.values(portrait ? Role::AspectPortrait : Role::AspectLandscape);
}

// Zero and negative counts are treated as one. For n = 4, "x1" becomes "x4" and "1" becomes "4".
// Only the first 1 is replaced, and the result is empty when no text holds that digit.
std::vector<std::string> outputs_options_for(const PageDescription& page, int n) {
    const auto& one = page.values(Role::OutputsOne);
    if (n <= 1) return one;
    std::vector<std::string> out;
    for (const auto& o : one) {
        const auto at = o.find('1');
        if (at == std::string::npos) continue;
        std::string t = o;
        t.replace(at, 1, std::to_string(n));
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> duration_options_for(int seconds) {
    const std::string s = std::to_string(seconds);
    return {s + "s", s + " s", s + " giây"};
}

void set_outputs_one(wd::Browser& driver, const PageDescription& page) {
    pick_in_fresh_dialog(driver, page, page.values(Role::OutputsLabel), page.values(Role::OutputsOne));
}

void set_aspect_ratio(wd::Browser& driver, const PageDescription& page,
                      const std::optional<std::string>& aspect_choice) {
    if (!aspect_choice || aspect_choice->empty()) return;
    pick_in_fresh_dialog(driver, page, page.values(Role::AspectLabel), aspect_options_for(page, *aspect_choice));
}

void set_model(wd::Browser& driver, const PageDescription& page, const std::optional<std::string>& model_name) {
    if (!model_name || model_name->empty()) return;
    pick_in_fresh_dialog(driver, page, page.values(Role::ModelLabel), page.model_options(*model_name));
}

}  // namespace clipmill::flow
