/*
 * Turns a page description into the two objects a send works with: one that makes and reads back
 * the settings, one that types and reads back the prompt. interactions_for picks a class for each
 * from the description's kinds, and both objects share ownership of that description. Nothing
 * typed or picked is taken on trust: the page is read again, and a mismatch throws before the
 * caller can go on to send. The trials take the same steps one setting at a time and return a text
 * instead of going on to a send. settings_unsupported stands apart, since it judges a request from
 * the description alone and needs no browser.
 */
#include "flow/page_interactions.hpp"

#include <chrono>
#include <thread>

#include "core/text.hpp"
#include "flow/control_text.hpp"
#include "flow/flow_pages.hpp"
#include "flow/radio_settings.hpp"
#include "flow/settings_dialog.hpp"

namespace clipmill::flow {

namespace wd = webdriver;

namespace {

constexpr const char* SCROLL_TO_CENTER = "arguments[0].scrollIntoView({block:'center'});";

// What the box holds, read the way the page reads it when it sends: a form
// field's value, a rich editor's rendered text.
constexpr const char* FIELD_VALUE = "return arguments[0].value;";
// A rich editor is not a form field and has no value property, so FIELD_VALUE would give null
// there, which type() counts as an empty box.
constexpr const char* EDITOR_TEXT = "return arguments[0].innerText;";

// Both boxes: found, scrolled to, cleared (the clear may fail: the text then
// lands after whatever the box still held, which the read-back sees), typed
// into, and read back in the form the page compares texts in, so a box that
// dropped, added or changed a character stops the send before it is paid.
class TypedBox : public PromptBox {
public:
    TypedBox(std::shared_ptr<const PageDescription> page, const char* read_script)
        : page_(std::move(page)), read_script_(read_script) {}

    // Throws PromptNotTaken when the box and the typed text differ in page form. The comparison
    // uses the output of typeable_prompt, not the raw prompt, so a character changed on purpose
    // before typing does not count as a mismatch.
    std::string type(wd::Browser& driver, const std::string& prompt) override {
        const wd::Element box = find_textarea(driver, *page_);
        driver.execute(SCROLL_TO_CENTER, {box.to_json()});
        try {
            driver.clear(box);
        } catch (const std::exception&) {
        }
        const std::string typed = typeable_prompt(prompt);
        driver.send_keys(box, typed);
        const auto held = driver.execute(read_script_, {box.to_json()});
        // A script result that is not a string becomes an empty text, so it fails the comparison
        // below for a non-empty prompt instead of throwing a JSON type error.
        const std::string got = held.is_string() ? held.get<std::string>() : std::string();
        if (page_text_form(got) != page_text_form(typed)) {
            // The counts are of the raw texts, not of the forms compared, so they can be equal:
            // one swapped character in a prompt of 12 reports 12 typed and 12 held.
            throw PromptNotTaken("Ô prompt không nhận đúng chữ đã gõ (" +
                                 std::to_string(text::code_point_count(typed)) + " kí tự gõ, ô giữ " +
                                 std::to_string(text::code_point_count(got)) + ").");
        }
        return typed;
    }

private:
    std::shared_ptr<const PageDescription> page_;
    // Not owned: the script must outlive the box, as the string constants above do.
    const char* read_script_;
};

// A dialog of comboboxes (the older page): each setting picked in a dialog
// of its own, then all read back from the dialog opened once more, since a
// list may close on a click and keep its value.
class DialogSettings : public SettingsPanel {
public:
    explicit DialogSettings(std::shared_ptr<const PageDescription> page) : page_(std::move(page)) {}

    void make(wd::Browser& driver, const SendSettings& s) override {
        const PageDescription& page = *page_;
        std::vector<Wanted> wanted;
        // The outputs are always checked; the aspect and the model join only when there is
        // something to ask for, so otherwise the page keeps what it has.
        wanted.push_back({page.values(Role::OutputsLabel), outputs_options_for(page, s.outputs)});
        if (s.aspect && !s.aspect->empty()) {
            wanted.push_back({page.values(Role::AspectLabel), aspect_options_for(page, *s.aspect)});
        }
        if (const auto model = model_for_page(page, s.model)) {
            wanted.push_back({page.values(Role::ModelLabel), page.model_options(*model)});
        }
        // What the dialog holds is read first; only what differs is picked.
        std::vector<const Wanted*> differ;
        open_dialog(driver);
        for (const Wanted& w : wanted) {
            const auto shown = setting_value_shown(driver, page, w.labels);
            // These are pointers into `wanted`, so nothing may be added to it from here on. A
            // control that could not be read counts as differing and gets picked.
            if (!shown || !is_one_of(*shown, w.options)) differ.push_back(&w);
        }
        escape(driver);
        // With nothing to pick, the reading just made is already the read-back, and the dialog is
        // not opened again.
        if (differ.empty()) return;
        for (const Wanted* w : differ) {
            open_dialog(driver);
            const auto picked = select_from_combobox_in_dialog(driver, page, w->labels, w->options);
            // Escape comes before the check, so a failed pick does not leave the dialog open when
            // the exception goes out.
            escape(driver);
            if (!picked) throw SettingNotMade("Không chọn được " + name(*w) + " trong hộp cài đặt.");
        }
        open_dialog(driver);
        // All of `wanted` is read again, not only what was picked: if only the model differed, the
        // outputs are still checked, which catches a pick that changed another setting.
        for (const Wanted& w : wanted) {
            const auto shown = setting_value_shown(driver, page, w.labels);
            if (!shown || !is_one_of(*shown, w.options)) {
                escape(driver);
                throw SettingNotMade("Cài đặt " + name(w) + " không được nhận (trang hiện '" + shown.value_or("?") +
                                     "').");
            }
        }
        escape(driver);
    }

    // The returned steps hold a bare `this`, so the panel must stay alive until the last of them
    // has run.
    std::vector<SettingTrial> trials(const SendSettings& s) override {
        const PageDescription& page = *page_;
        std::vector<SettingTrial> out;
        out.push_back(pick_trial("Số đầu ra", {page.values(Role::OutputsLabel), page.values(Role::OutputsOne)}));
        if (s.aspect && !s.aspect->empty()) {
            out.push_back(pick_trial("Tỷ lệ khung hình",
                                     {page.values(Role::AspectLabel), aspect_options_for(page, *s.aspect)}));
        }
        if (const auto model = model_for_page(page, s.model)) {
            out.push_back(pick_trial("Mô hình", {page.values(Role::ModelLabel), page.model_options(*model)}));
        } else {
            // A send keeps Flow's own model and never opens this list; its
            // presence still tells that the dialog is the one we know.
            out.push_back({"Mô hình", [this](wd::Browser& driver) {
                               const auto labels = page_->values(Role::ModelLabel);
                               open_dialog(driver);
                               const auto shown = setting_value_shown(driver, *page_, labels);
                               escape(driver);
                               if (!shown) {
                                   throw SettingNotMade("không thấy ô chọn " + quoted(labels) + " trong hộp cài đặt.");
                               }
                               return "ô chọn hiện '" + *shown + "'; lô giữ mô hình mặc định của Flow.";
                           }});
        }
        return out;
    }

    CreditsShown credits(wd::Browser& driver) override { return read_credits(driver, *page_); }

private:
    struct Wanted {
        std::vector<std::string> labels;
        std::vector<std::string> options;
    };

    // Names a setting in error texts by its first option and first label. The "?" keeps front()
    // from being called on an empty list.
    static std::string name(const Wanted& w) {
        return "'" + (w.options.empty() ? std::string("?") : w.options.front()) + "' của '" +
               (w.labels.empty() ? std::string("?") : w.labels.front()) + "'";
    }

    // Whole texts are compared, after page_text_form and without regard to case: 'Abc' matches
    // 'abc', 'abcd' does not. An empty option list matches nothing.
    static bool is_one_of(const std::string& shown, const std::vector<std::string>& options) {
        const std::string got = text::to_lower(page_text_form(shown));
        for (const auto& o : options) {
            if (got == text::to_lower(page_text_form(o))) return true;
        }
        return false;
    }

    // One control picked in a dialog of its own, then read back from the
    // dialog opened once more, as a send picks and reads it.
    SettingTrial pick_trial(const char* name, Wanted w) {
        // `w` is captured by copy because the step runs after pick_trial has returned. Unlike
        // make(), the step picks even when the control already shows the wanted value, so the
        // picking itself is tried.
        return {name, [this, w](wd::Browser& driver) {
                    // A trial that threw midway may have left a dialog or a list open; closing it
                    // first lets this one start from the page.
                    escape(driver);
                    open_dialog(driver);
                    const auto picked = select_from_combobox_in_dialog(driver, *page_, w.labels, w.options);
                    escape(driver);
                    if (!picked) {
                        throw SettingNotMade("không chọn được " + quoted(w.options) + " trong ô chọn " +
                                             quoted(w.labels) + ".");
                    }
                    open_dialog(driver);
                    const auto shown = setting_value_shown(driver, *page_, w.labels);
                    escape(driver);
                    if (!shown || !is_one_of(*shown, w.options)) {
                        throw SettingNotMade("đã chọn '" + *picked + "' nhưng ô chọn vẫn hiện '" + shown.value_or("") +
                                             "': cài đặt không nhận.");
                    }
                    return "đã chọn '" + *picked + "', ô chọn hiện '" + *shown + "'.";
                }};
    }

    // Joins the texts for a message: a and b give 'a', 'b'; an empty list gives an empty string.
    static std::string quoted(const std::vector<std::string>& v) {
        std::string out;
        for (const auto& s : v) out += (out.empty() ? "'" : ", '") + s + "'";
        return out;
    }

    void open_dialog(wd::Browser& driver) {
        if (!open_settings_panel(driver, *page_)) throw SettingNotMade("Không thấy nút cài đặt trên trang.");
    }

    static void escape(wd::Browser& driver) {
        try {
            driver.press_escape();
        } catch (const wd::BrowserError& e) {
            // A failed key press is ignored because the read-back decides whether a setting took,
            // but a lost session must reach the caller: no later step can work without it.
            if (e.session_lost()) throw;
        }
    }

    std::shared_ptr<const PageDescription> page_;
};

// A pane of radio groups and a model menu (the newer page).
class RadioPaneSettings : public SettingsPanel {
public:
    explicit RadioPaneSettings(std::shared_ptr<const PageDescription> page) : page_(std::move(page)) {}

    void make(wd::Browser& driver, const SendSettings& s) override {
        // The page keeps the account's last settings, whatever they were:
        // nothing is assumed, and nothing is sent unless each one took.
        find_prompt_box(driver, *page_);
        // The radio groups go first and the model last, the order in which trials() lists them.
        // When model_for_page gives no value, the model menu is not touched.
        set_radio_choices(driver, *page_, run_radio_choices(*page_, s.aspect, s.outputs, s.duration, s.ingredients));
        if (const auto model = model_for_page(*page_, s.model)) set_menu_model(driver, *page_, *model);
    }

    CreditsShown credits(wd::Browser& driver) override {
        CreditsShown shown = read_credits(driver, *page_);
        // The pane is opened only if the price is still missing and the description has a
        // PriceLine role to find it by.
        if (shown.price || !page_->has(Role::PriceLine)) return shown;
        // A page that shows the live price in its settings pane only: the
        // pane is opened to read it, then closed.
        if (!open_settings_panel(driver, *page_)) return shown;
        // The price may appear a little after the pane does: up to ten looks, 100 ms before each,
        // so about a second of waiting plus the reads. If none shows a price, the result goes back
        // without one and nothing is thrown. A balance already read is kept when a later look
        // finds none.
        for (int look = 0; look < 10 && !shown.price; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const CreditsShown again = read_credits(driver, *page_);
            shown.price = again.price;
            if (again.balance) shown.balance = again.balance;
        }
        try {
            driver.press_escape();
        } catch (const wd::BrowserError& e) {
            if (e.session_lost()) throw;
        }
        return shown;
    }

    std::vector<SettingTrial> trials(const SendSettings& s) override {
        std::vector<SettingTrial> out;
        // Paired with the choices by position, so this list must follow the order of
        // run_radio_choices. A fifth choice (i = 4) has no name here and goes by its own first
        // label.
        const char* const names[] = {"Loại", "Chế độ", "Tỷ lệ khung hình", "Số đầu ra"};
        // Only the aspect comes from `s`; the other arguments keep their defaults, so these trials
        // do not depend on the outputs or duration asked for.
        const auto choices = run_radio_choices(*page_, s.aspect);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            const RadioChoice c = choices[i];
            out.push_back({i < std::size(names) ? names[i] : c.labels.front(), [this, c](wd::Browser& driver) {
                               set_radio_choices(driver, *page_, {c});
                               return "đã chọn '" + c.options.front() + "' và đọc lại.";
                           }});
        }
        const std::optional<std::string> chosen = s.model;
        // The return type is spelled out because one return gives a string literal and the other a
        // std::string, which a lambda cannot deduce to one type.
        out.push_back({"Mô hình", [this, chosen](wd::Browser& driver) -> std::string {
                           // Checked before the menu is touched, so a model the description does
                           // not list is reported as not offered rather than as a page that may
                           // have changed.
                           if (chosen && !chosen->empty() && !page_->offers_model(*chosen)) {
                               std::string offered;
                               for (const auto& m : page_->model_names()) offered += (offered.empty() ? "" : ", ") + m;
                               throw SettingNotOffered("trang này không có mô hình '" + *chosen + "' (có: " + offered +
                                                       ").");
                           }
                           const auto model = model_for_page(*page_, chosen);
                           if (!model) return "lô giữ mô hình trang đang chọn.";
                           set_menu_model(driver, *page_, *model);
                           return "đã chọn '" + *model + "', nút mô hình hiện '" +
                                  model_shown(driver, *page_).value_or("") + "'.";
                       }});
        return out;
    }

private:
    std::shared_ptr<const PageDescription> page_;
};

}  // namespace

// The checks run in order and the first reason found is returned. With 4 outputs, a page of cards
// is refused by the first check, a page of tiles without an option for 4 by the second; 1 output
// skips both.
std::optional<std::string> settings_unsupported(const PageDescription& page, const SendSettings& settings) {
    if (settings.outputs > 1 && page.kinds.results != ResultsKind::Tiles) {
        return "trang " + page.name + " chỉ theo dõi được 1 video mỗi lần gửi (cột outputs cần trang có ô kết quả)";
    }
    if (settings.outputs > 1 && outputs_options_for(page, settings.outputs).empty()) {
        return "trang " + page.name + " không có lựa chọn " + std::to_string(settings.outputs) + " đầu ra";
    }
    // A page without the setting still accepts no value or exactly 8 seconds, the length it makes
    // anyway; 6 is refused.
    if (settings.duration && *settings.duration != DEFAULT_DURATION_SECONDS && !page.has(Role::DurationLabel)) {
        return "trang " + page.name + " không có cài đặt thời lượng (chỉ " +
               std::to_string(DEFAULT_DURATION_SECONDS) + " giây)";
    }
    if (settings.model && !settings.model->empty() && !page.offers_model(*settings.model)) {
        return "trang " + page.name + " không có mô hình '" + *settings.model + "'";
    }
    if (settings.ingredients && !page.has(Role::ModeIngredients)) {
        return "trang " + page.name + " không có chế độ thành phần";
    }
    return std::nullopt;
}

// `page` must not be null, as it is read at once. The else branches take every other kind, so a
// kind added to an enum needs its own branch here or it silently gets the textarea or the combobox
// dialog.
PageInteractions interactions_for(std::shared_ptr<const PageDescription> page) {
    PageInteractions out;
    if (page->kinds.prompt_box == PromptBoxKind::ContentEditable) {
        out.prompt_box = std::make_shared<TypedBox>(page, EDITOR_TEXT);
    } else {
        out.prompt_box = std::make_shared<TypedBox>(page, FIELD_VALUE);
    }
    if (page->kinds.settings == SettingsKind::RadioPane) {
        out.settings = std::make_shared<RadioPaneSettings>(page);
    } else {
        out.settings = std::make_shared<DialogSettings>(page);
    }
    return out;
}

}  // namespace clipmill::flow
