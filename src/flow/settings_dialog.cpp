#include "flow/settings_dialog.hpp"

#include <chrono>
#include <thread>

#include "core/text.hpp"
#include "flow/xpath.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;

namespace {

constexpr auto COMBOBOX_WAIT = 3s;
constexpr auto OPTION_WAIT = 4s;
constexpr auto AFTER_CLICK_PAUSE = 100ms;

// The page folds only A..Z; the option side is lowercased in full so that the
// pass still finds texts whose capitals are plain Latin letters.
constexpr const char* FOLDED_TEXT =
    "translate(normalize-space(.),'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')";

std::string option_scope(const std::string& listbox_id) {
    if (listbox_id.empty()) return "(//div[@role='dialog'])[last()]";
    return "//*[@id=" + safe_xpath_literal(listbox_id) + "]";
}

std::string exact_option_xpath(const std::string& listbox_id, const std::string& option) {
    return option_scope(listbox_id) + "//*[normalize-space()=" + safe_xpath_literal(option) + "]";
}

std::string folded_option_xpath(const std::string& listbox_id, const std::string& option) {
    return option_scope(listbox_id) + "//*[contains(" + FOLDED_TEXT + ", " +
           safe_xpath_literal(text::to_lower(option)) + ")]";
}

std::optional<wd::Element> find_combobox(wd::Browser& driver, const std::vector<std::string>& labels) {
    for (const auto& label : labels) {
        const std::string lit = safe_xpath_literal(label);
        const std::string xp = "//div[@role='dialog']//button[@role='combobox'][.//span[normalize-space()=" + lit +
                               "] or .//span[contains(normalize-space(), " + lit + ")]]";
        try {
            return wd::wait_clickable(driver, wd::By::xpath(xp), COMBOBOX_WAIT);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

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

// Opens the dialog, picks from one combobox and closes the dialog again. An
// error reading the listbox id leaves without the Escape, as the caller drops
// the remaining settings anyway.
void pick_in_fresh_dialog(wd::Browser& driver, const std::vector<std::string>& labels,
                          const std::vector<std::string>& options) {
    if (!open_settings_panel(driver)) return;
    select_from_combobox_in_dialog(driver, labels, options);
    press_escape_quietly(driver);
}

}  // namespace

const std::vector<std::string>& OUTPUTS_LABELS() {
    static const std::vector<std::string> v{"Câu trả lời đầu ra cho mỗi câu lệnh", "Outputs per prompt", "Outputs"};
    return v;
}
const std::vector<std::string>& OUTPUTS_OPTIONS() {
    static const std::vector<std::string> v{"1", "One", "1 output"};
    return v;
}
const std::vector<std::string>& ASPECT_LABELS() {
    static const std::vector<std::string> v{"Tỷ lệ khung hình", "Aspect ratio", "Aspect Ratio"};
    return v;
}
const std::vector<std::string>& ASPECT_PORTRAIT_OPTIONS() {
    static const std::vector<std::string> v{"Khổ dọc (9:16)", "Portrait (9:16)", "9:16"};
    return v;
}
const std::vector<std::string>& ASPECT_LANDSCAPE_OPTIONS() {
    static const std::vector<std::string> v{"Khổ ngang (16:9)", "Landscape (16:9)", "16:9"};
    return v;
}
const std::vector<std::string>& MODEL_LABELS() {
    static const std::vector<std::string> v{"Mô hình", "Model"};
    return v;
}

bool open_settings_panel(wd::Browser& driver) {
    static const char* const locators[] = {
        "//button[.//span[normalize-space()='Cài đặt']]",
        "//button[.//span[normalize-space()='Settings']]",
        "//button[.//i[normalize-space()='tune']]",
    };
    for (const char* xp : locators) {
        try {
            const wd::Element button = driver.find(wd::By::xpath(xp));
            wd::script_click(driver, button);
            std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

bool select_from_combobox_in_dialog(wd::Browser& driver, const std::vector<std::string>& labels,
                                    const std::vector<std::string>& options) {
    const auto combobox = find_combobox(driver, labels);
    if (!combobox) return false;
    if (!click_with_native_fallback(driver, *combobox)) return false;

    const std::string listbox_id = driver.attribute(*combobox, "aria-controls").value_or("");

    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& option : options) {
            const std::string xp =
                pass == 0 ? exact_option_xpath(listbox_id, option) : folded_option_xpath(listbox_id, option);
            try {
                const wd::Element entry = wd::wait_clickable(driver, wd::By::xpath(xp), OPTION_WAIT);
                wd::script_click(driver, entry);
                std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
                return true;
            } catch (const std::exception&) {
            }
        }
    }
    return false;
}

const std::vector<std::string>& aspect_options_for(std::string_view aspect_choice) {
    const std::string lower = text::to_lower(aspect_choice);
    const bool portrait = text::contains(aspect_choice, "9:16") || text::contains(lower, "dọc") ||
                          text::contains(lower, "portrait");
    return portrait ? ASPECT_PORTRAIT_OPTIONS() : ASPECT_LANDSCAPE_OPTIONS();
}

void set_outputs_one(wd::Browser& driver) { pick_in_fresh_dialog(driver, OUTPUTS_LABELS(), OUTPUTS_OPTIONS()); }

void set_aspect_ratio(wd::Browser& driver, const std::optional<std::string>& aspect_choice) {
    if (!aspect_choice || aspect_choice->empty()) return;
    pick_in_fresh_dialog(driver, ASPECT_LABELS(), aspect_options_for(*aspect_choice));
}

void set_model(wd::Browser& driver, const std::optional<std::string>& model_name) {
    if (!model_name || model_name->empty()) return;
    pick_in_fresh_dialog(driver, MODEL_LABELS(), {*model_name});
}

}  // namespace clipmill::flow
