#include "flow/radio_settings.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/text.hpp"
#include "flow/control_text.hpp"
#include "flow/flow_pages.hpp"
#include "flow/role_match.hpp"
#include "flow/xpath.hpp"
#include "flow/settings_dialog.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto FIND_WAIT = 3s;

// Arguments: a settings group and the description's checked attribute.
constexpr const char* CHECKED_IN_GROUP = R"JS(
var all = arguments[0].getElementsByTagName('*'), out = [];
for (var i = 0; i < all.length; i++) {
  if ((all[i].getAttribute(arguments[1]) || '').toLowerCase() === 'true') out.push(all[i]);
}
return out;
)JS";
constexpr auto AFTER_CLICK_PAUSE = 100ms;

// Every locator of a choice's group: a group is found by its label or by
// an option it holds (a page that renames its labels keeps its options), so
// each candidate is filled with each label and each option.
std::vector<std::string> group_xpaths(const PageDescription& page, const RadioChoice& c) {
    std::vector<std::string> out;
    for (const auto& group : page.values(Role::SettingGroup)) {
        for (const auto& label : c.labels) {
            for (const auto& option : c.options) {
                std::string g = fill_xpath(group, {{"label", label}, {"option", option}});
                if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(std::move(g));
            }
        }
    }
    return out;
}

// Every locator of a choice's radio: each group locator with each radio
// candidate and each option text.
std::vector<std::string> radio_xpaths(const PageDescription& page, const RadioChoice& c) {
    std::vector<std::string> out;
    for (const auto& g : group_xpaths(page, c)) {
        for (const auto& option : c.options) {
            for (const auto& radio : page.values(Role::SettingRadio)) {
                out.push_back(g + fill_xpath(radio, {{"option", option}}));
            }
        }
    }
    return out;
}

std::string choice_text(const RadioChoice& c) {
    return "'" + (c.options.empty() ? std::string("?") : c.options.front()) + "' của '" +
           (c.labels.empty() ? std::string("?") : c.labels.front()) + "'";
}

bool pane_open(wd::Browser& driver, const PageDescription& page) {
    for (const auto& xp : page.values(Role::SettingsDialog)) {
        if (!driver.find_all(wd::By::xpath(xp)).empty()) return true;
    }
    return false;
}

void open_pane(wd::Browser& driver, const PageDescription& page) {
    if (pane_open(driver, page)) return;
    if (!open_settings_panel(driver, page)) throw SettingNotMade("Không thấy nút cài đặt trên trang.");
    const auto deadline = Clock::now() + FIND_WAIT;
    while (!pane_open(driver, page)) {
        if (Clock::now() >= deadline) throw SettingNotMade("Bảng cài đặt không mở.");
        std::this_thread::sleep_for(100ms);
    }
}

void close_popups(wd::Browser& driver) {
    try {
        driver.press_escape();
    } catch (const wd::BrowserError& e) {
        if (e.session_lost()) throw;
    }
    std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
}

// A radio the page draws but does not let this account pick: disabled as a
// control, or marked so for assistive technology (on itself or its wrapper).
constexpr const char* DISABLED_CONTROL = R"JS(
for (var e = arguments[0], up = 0; e && up < 2; e = e.parentElement, up++) {
  if (e.disabled === true || (e.getAttribute('aria-disabled') || '').toLowerCase() === 'true') return true;
}
return false;
)JS";

bool shows_disabled(wd::Browser& driver, const wd::Element& radio) {
    const auto got = driver.execute(DISABLED_CONTROL, {radio.to_json()});
    return got.is_boolean() && got.get<bool>();
}

// The description's checked attribute; a radio pane cannot be described
// without one (the loader checks it).
std::string checked_attribute(const PageDescription& page) {
    const auto& v = page.values(Role::SettingCheckedAttribute);
    return v.empty() ? std::string() : v.front();
}

}  // namespace

std::vector<RadioChoice> run_radio_choices(const PageDescription& page, const std::optional<std::string>& aspect_choice,
                                           int outputs, std::optional<int> duration, bool ingredients) {
    std::vector<RadioChoice> out = {
        {page.values(Role::TypeLabel), page.values(Role::TypeVideo)},
        {page.values(Role::ModeLabel), page.values(ingredients ? Role::ModeIngredients : Role::ModeFrames)},
        {page.values(Role::AspectLabel), aspect_options_for(page, aspect_choice.value_or(""))},
        {page.values(Role::OutputsLabel), outputs_options_for(page, outputs)},
    };
    if (duration && page.has(Role::DurationLabel)) {
        out.push_back({page.values(Role::DurationLabel), duration_options_for(*duration)});
    }
    return out;
}

bool radio_checked(wd::Browser& driver, const PageDescription& page, const RadioChoice& choice) {
    // The group is read whole: the option it shows checked must be the one
    // asked for. A look at the first element that names the option would
    // take another group's radio of the same text, or miss that the group
    // checks something else.
    const auto found = driver.find_all(wd::By::xpath(xpath_union(group_xpaths(page, choice))));
    if (found.empty()) return false;
    const std::string attribute = checked_attribute(page);
    for (const auto& group : found) {
        // The elements of the group whose checked attribute (the
        // description's) reads "true"; exactly one must.
        const auto checked = driver.execute(CHECKED_IN_GROUP, {group.to_json(), attribute});
        if (!checked.is_array() || checked.size() != 1) return false;
        const std::string shown = text::to_lower(control_text(driver, wd::element_from_json(checked.front())));
        const bool wanted = std::any_of(choice.options.begin(), choice.options.end(), [&](const std::string& o) {
            return text::to_lower(page_text_form(o)) == shown;
        });
        if (!wanted) return false;
    }
    return true;
}

int set_radio_choices(wd::Browser& driver, const PageDescription& page, const std::vector<RadioChoice>& choices,
                      int readback_ms) {
    open_pane(driver, page);
    // What the pane holds is read first: a send whose settings the page
    // already holds clicks nothing, so a row like the last costs one look.
    std::vector<const RadioChoice*> to_click;
    for (const RadioChoice& c : choices) {
        if (!radio_checked(driver, page, c)) to_click.push_back(&c);
    }
    if (to_click.empty()) {
        close_popups(driver);
        return 0;
    }
    for (const RadioChoice* cp : to_click) {
        const RadioChoice& c = *cp;
        wd::Element radio;
        try {
            radio = wd::wait_clickable(driver, wd::By::xpath(xpath_union(radio_xpaths(page, c))), FIND_WAIT);
        } catch (const wd::TimeoutError&) {
            // A radio that is there but never clickable may be one the page
            // locks for this account: the row cannot be made here, yet the
            // page is the one we know.
            const auto shown = driver.find_all(wd::By::xpath(xpath_union(radio_xpaths(page, c))));
            const bool locked = !shown.empty() && shows_disabled(driver, shown.front());
            close_popups(driver);
            if (locked) {
                throw SettingNotAllowed("Tài khoản này không dùng được " + choice_text(c) +
                                        " (lựa chọn bị khoá trên trang, có thể do gói tài khoản).");
            }
            throw SettingNotMade("Không thấy lựa chọn " + choice_text(c) + " trong bảng cài đặt.");
        }
        if (shows_disabled(driver, radio)) {
            close_popups(driver);
            throw SettingNotAllowed("Tài khoản này không dùng được " + choice_text(c) +
                                    " (lựa chọn bị khoá trên trang, có thể do gói tài khoản).");
        }
        wd::script_click(driver, radio);
        std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
    }
    close_popups(driver);

    // Read back from a pane drawn anew: a radio may show the click while the
    // page keeps what it had.
    const auto deadline = Clock::now() + std::chrono::milliseconds(readback_ms);
    for (;;) {
        open_pane(driver, page);
        const RadioChoice* missing = nullptr;
        for (const RadioChoice& c : choices) {
            if (!radio_checked(driver, page, c)) {
                missing = &c;
                break;
            }
        }
        close_popups(driver);
        if (!missing) return static_cast<int>(to_click.size());
        if (Clock::now() >= deadline) {
            throw SettingNotMade("Cài đặt " + choice_text(*missing) + " không được nhận (đọc lại vẫn khác).");
        }
        std::this_thread::sleep_for(300ms);
    }
}

std::optional<std::string> model_shown(wd::Browser& driver, const PageDescription& page) {
    for (const auto& xp : page.values(Role::ModelButton)) {
        const auto found = driver.find_all(wd::By::xpath(xp));
        if (!found.empty()) return control_text(driver, found.front());
    }
    return std::nullopt;
}

void set_menu_model(wd::Browser& driver, const PageDescription& page, const std::string& model, int readback_ms) {
    const auto options = page.model_options(model);
    auto shows_it = [&] {
        const auto shown = model_shown(driver, page);
        return shown && std::find(options.begin(), options.end(), *shown) != options.end();
    };
    const auto found = find_role(driver, page, Role::ModelButton,
                                 FIND_WAIT * static_cast<int>(page.candidates(Role::ModelButton).size()), true);
    if (!found) throw SettingNotMade("Không thấy nút chọn mô hình trên trang.");
    const std::optional<wd::Element> button = found->element;
    if (!shows_it()) {
        wd::script_click(driver, *button);
        std::vector<std::string> items;
        for (const auto& option : options) {
            for (const auto& tmpl : page.values(Role::ModelItem)) items.push_back(fill_xpath(tmpl, {{"option", option}}));
        }
        try {
            wd::script_click(driver, wd::wait_clickable(driver, wd::By::xpath(xpath_union(items)), FIND_WAIT));
        } catch (const wd::TimeoutError&) {
            close_popups(driver);
            throw SettingNotMade("Không thấy mô hình '" + model + "' trong menu mô hình.");
        }
        std::this_thread::sleep_for(AFTER_CLICK_PAUSE);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(readback_ms);
    while (!shows_it()) {
        if (Clock::now() >= deadline) {
            close_popups(driver);
            throw SettingNotMade("Mô hình '" + model + "' không được nhận (trang vẫn hiện '" +
                                 model_shown(driver, page).value_or("?") + "').");
        }
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace clipmill::flow
