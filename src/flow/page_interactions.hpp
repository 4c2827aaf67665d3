// What a send asks of Flow's page, one interface per interaction: the
// settings (made and read back) and the prompt box (typed and read back).
// Each page kind implements each interface once; the implementation is
// chosen once, from the description of the page a browser reached, so the
// code that sends never asks which kind of page it is on. A new page kind is
// one implementation per interaction and a description.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flow/credits.hpp"
#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// The settings a send relies on, as the user chose them.
struct SendSettings {
    // No value or empty: the description's default model, else Flow's own.
    std::optional<std::string> model;
    // The program's menu entry (or "16:9" / "9:16"); no value: landscape
    // where the page must be told, else Flow's own.
    std::optional<std::string> aspect;
    // Videos one Create makes.
    int outputs = 1;
    // Seconds; no value: the page's own (a page without the setting).
    std::optional<int> duration;
    // The composer's Mode: Ingredients for a row of reference pictures,
    // else Frames (a text row, or a row with a start frame).
    bool ingredients = false;
    bool operator==(const SendSettings&) const = default;
};

// The length a page without a duration setting makes, and the one a batch
// asks for unless told otherwise.
inline constexpr int DEFAULT_DURATION_SECONDS = 8;

// Why a page of this description cannot make these settings at all (no
// such control: a row asking for them belongs on another page); no value
// when it can.
std::optional<std::string> settings_unsupported(const PageDescription& page, const SendSettings& settings);

// One setting a send makes, to be tried on its own (doctor): its name as
// the program shows it, and a step that makes it the way a send makes it
// and reads it back. The step returns what the page shows afterwards, or
// throws SettingNotMade (the page may have changed) or SettingNotOffered
// (the page is fine; it has no such option).
struct SettingTrial {
    std::string name;
    std::function<std::string(webdriver::Browser&)> run;
};

class SettingNotOffered : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsPanel {
public:
    virtual ~SettingsPanel() = default;
    // Makes every setting the send relies on (the outputs, the aspect, the
    // duration, the model): each is read from the page first and only those
    // it does not hold are made, then read back from the page anew. Throws
    // SettingNotMade (radio_settings.hpp) naming the first one that could
    // not be made or did not take, SettingNotAllowed for an option the page
    // shows locked to this account; browser errors of a gone browser pass.
    virtual void make(webdriver::Browser& driver, const SendSettings& settings) = 0;

    // Every setting `make` makes, one trial each, in the order it makes them.
    virtual std::vector<SettingTrial> trials(const SendSettings& settings) = 0;

    // The price of what a send would make and the balance, as the page
    // shows them (a page may show the price inside its settings only).
    // Throws the browser's errors.
    virtual CreditsShown credits(webdriver::Browser& driver) = 0;
};

class PromptBox {
public:
    virtual ~PromptBox() = default;
    // Clears the box, types the prompt (typeable_prompt) and reads it back.
    // Returns what was typed. Throws PromptNotTaken (flow_pages.hpp) when
    // the box holds anything else, RoleNotFound when there is no box.
    virtual std::string type(webdriver::Browser& driver, const std::string& prompt) = 0;
};

struct PageInteractions {
    std::shared_ptr<SettingsPanel> settings;
    std::shared_ptr<PromptBox> prompt_box;
};

// The implementations for the page `page` describes (kept alive by them).
PageInteractions interactions_for(std::shared_ptr<const PageDescription> page);

}  // namespace clipmill::flow
