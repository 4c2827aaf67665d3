/*
 * Turns the simulator's config and state into JSON and reads a config back from JSON. Enum values
 * travel as short texts, and the readers find a value by comparing against the same name functions
 * the writers use, so both directions share one spelling. Reading is a patch: keys that are
 * present replace fields of a base config, the others keep the base's value, and a bad value
 * throws. The state goes one way only, as a snapshot. The parts that belong to the newer page are
 * handed to its own converters and nested under a "newer" key.
 */
#include "sim_json.hpp"

#include <stdexcept>

#include "sim_newer.hpp"

namespace clipmill::sim {

// These texts are also what changelog_from accepts, so changing one changes the input format as
// well as the output.
const char* changelog_name(Changelog c) {
    switch (c) {
        case Changelog::None: return "none";
        case Changelog::Known: return "known";
        case Changelog::Fallback: return "fallback";
        case Changelog::NoButtons: return "nobuttons";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return "none";
}

// Shared by the settings and Create button fields, and read back by button_kind_from.
const char* button_kind_name(ButtonKind k) {
    switch (k) {
        case ButtonKind::Text: return "text";
        case ButtonKind::Icon: return "icon";
        case ButtonKind::None: return "none";
    }
    return "none";
}

namespace {

Changelog changelog_from(const std::string& s) {
    // A new enumerator has to be added to this list as well as to changelog_name, or its text is
    // written but refused when read. The match is exact, so "Known" is refused.
    for (auto c : {Changelog::None, Changelog::Known, Changelog::Fallback, Changelog::NoButtons}) {
        if (s == changelog_name(c)) return c;
    }
    throw std::invalid_argument("unknown changelog kind: " + s);
}

// Works as changelog_from does: it tries each listed kind's name and throws when none is equal.
ButtonKind button_kind_from(const std::string& s) {
    for (auto k : {ButtonKind::Text, ButtonKind::Icon, ButtonKind::None}) {
        if (s == button_kind_name(k)) return k;
    }
    throw std::invalid_argument("unknown button kind: " + s);
}

template <typename T>
void take(const nlohmann::json& j, const char* key, T& field) {
    // A missing key leaves the field as it was. A key holding null counts as present and goes
    // through get like other values, so null is no way to ask for the default.
    if (j.contains(key)) field = j.at(key).get<T>();
}

// One form for both places a submission appears in: under its project and in the flat list of
// state_to_json.
nlohmann::json submission_to_json(const Submission& s) {
    return {{"account", s.account},
            {"project_id", s.project_id}, {"card_index", s.card_index}, {"prompt", s.prompt},
            {"video_id", s.video_id},     {"video_url", s.video_url},   {"behaviour", s.behaviour},
            {"t_submit", s.t_submit},     {"t_ready", s.t_ready},       {"outputs", s.outputs},
            {"video_ids", s.video_ids}};
}

}  // namespace

// The keys are the ones config_from_json reads, so this output can be edited and sent back. A new
// field needs a line in both functions.
nlohmann::json config_to_json(const SimConfig& c) {
    return {
        {"lang", c.lang},
        {"entry_same_tab", c.entry_same_tab},
        {"entry_link", c.entry_link},
        {"require_login", c.require_login},
        {"sign_in_at_entry", c.sign_in_at_entry},
        {"reskinned", c.reskinned},
        {"changelog", changelog_name(c.changelog)},
        {"changelog_on_every_load", c.changelog_on_every_load},
        {"changelog_delay_ms", c.changelog_delay_ms},
        {"changelog_every_ms", c.changelog_every_ms},
        {"has_new_project", c.has_new_project},
        {"has_settings_button", c.has_settings_button},
        {"settings_button_kind", button_kind_name(c.settings_button_kind)},
        {"create_button_kind", button_kind_name(c.create_button_kind)},
        {"combobox_aria_controls", c.combobox_aria_controls},
        {"setting_not_taken", c.setting_not_taken},
        {"create_disabled_when_empty", c.create_disabled_when_empty},
        {"generation_ms", c.generation_ms},
        {"card_delay_ms", c.card_delay_ms},
        {"stall_ms", c.stall_ms},
        {"max_concurrent_per_account", c.max_concurrent_per_account},
        {"min_submit_interval_ms", c.min_submit_interval_ms},
        {"block_after", c.block_after},
        {"block_first_account_after", c.block_first_account_after},
        {"toast_ms", c.toast_ms},
        {"page", page_name(c.page)},
        {"newer", newer_config_to_json(c.newer)},
        {"block_reloads", c.block_reloads},
        {"cards_newest_first", c.cards_newest_first},
        {"card_index_shifts", c.card_index_shifts},
        {"rerender_ms", c.rerender_ms},
    };
}

// Works on its own copy of the base, so a throw halfway leaves the caller's config unchanged.
SimConfig config_from_json(const nlohmann::json& j, SimConfig c) {
    if (!j.is_object()) throw std::invalid_argument("config must be a JSON object");
    take(j, "lang", c.lang);
    // Checked after the merge, so a base with another language is refused even when the JSON names
    // none.
    if (c.lang != "vi" && c.lang != "en") throw std::invalid_argument("lang must be vi or en");
    take(j, "entry_same_tab", c.entry_same_tab);
    take(j, "entry_link", c.entry_link);
    take(j, "require_login", c.require_login);
    take(j, "sign_in_at_entry", c.sign_in_at_entry);
    take(j, "reskinned", c.reskinned);
    // Enum fields cannot go through take, because their text has to be looked up and may be
    // unknown.
    if (j.contains("changelog")) c.changelog = changelog_from(j.at("changelog").get<std::string>());
    take(j, "changelog_on_every_load", c.changelog_on_every_load);
    take(j, "changelog_delay_ms", c.changelog_delay_ms);
    take(j, "changelog_every_ms", c.changelog_every_ms);
    take(j, "has_new_project", c.has_new_project);
    take(j, "has_settings_button", c.has_settings_button);
    if (j.contains("settings_button_kind"))
        c.settings_button_kind = button_kind_from(j.at("settings_button_kind").get<std::string>());
    if (j.contains("create_button_kind"))
        c.create_button_kind = button_kind_from(j.at("create_button_kind").get<std::string>());
    take(j, "combobox_aria_controls", c.combobox_aria_controls);
    take(j, "setting_not_taken", c.setting_not_taken);
    take(j, "create_disabled_when_empty", c.create_disabled_when_empty);
    take(j, "generation_ms", c.generation_ms);
    take(j, "card_delay_ms", c.card_delay_ms);
    take(j, "stall_ms", c.stall_ms);
    take(j, "max_concurrent_per_account", c.max_concurrent_per_account);
    take(j, "min_submit_interval_ms", c.min_submit_interval_ms);
    take(j, "block_after", c.block_after);
    take(j, "block_first_account_after", c.block_first_account_after);
    take(j, "toast_ms", c.toast_ms);
    if (j.contains("page")) c.page = page_from(j.at("page").get<std::string>());
    // The current newer config is passed as the base, so a nested object can name just the fields
    // it changes.
    if (j.contains("newer")) c.newer = newer_config_from_json(j.at("newer"), c.newer);
    take(j, "block_reloads", c.block_reloads);
    take(j, "cards_newest_first", c.cards_newest_first);
    take(j, "card_index_shifts", c.card_index_shifts);
    take(j, "rerender_ms", c.rerender_ms);
    return c;
}

nlohmann::json state_to_json(const SimState& s) {
    // Made an array explicitly: a default json value is null, and a state with no projects has to
    // give [] instead.
    nlohmann::json projects = nlohmann::json::array();
    for (const auto& p : s.projects) {
        nlohmann::json choices = nlohmann::json::array();
        // The choices become a list of key and value objects, in the order the container yields
        // them, so a key that occurs twice would not overwrite itself.
        for (const auto& [key, value] : p.choices) choices.push_back({{"key", key}, {"value", value}});
        nlohmann::json subs = nlohmann::json::array();
        for (const auto& sub : p.submissions) subs.push_back(submission_to_json(sub));
        projects.push_back({{"id", p.id}, {"settings", p.settings}, {"choices", choices}, {"submissions", subs}});
    }
    nlohmann::json subs = nlohmann::json::array();
    for (const auto& sub : s.submissions) subs.push_back(submission_to_json(sub));
    // An object keyed by video id, and {} rather than null when there are none.
    nlohmann::json videos = nlohmann::json::object();
    for (const auto& [id, v] : s.videos) {
        videos[id] = {{"requests", v.requests}, {"full_downloads", v.full_downloads}};
    }
    nlohmann::json accounts = nlohmann::json::object();
    for (const auto& [id, a] : s.accounts) {
        accounts[id] = {{"accepted", a.accepted},         {"refusals", a.refusals},
                        {"generating", a.generating},     {"max_generating", a.max_generating},
                        {"blocked", a.blocked},           {"blocked_loads", a.blocked_loads}};
        // Added after the assignment above, which replaces the whole entry. An account without
        // newer-page data has no such key.
        if (a.newer) accounts[id]["newer"] = newer_account_to_json(*a.newer);
    }
    nlohmann::json refused = nlohmann::json::array();
    for (const auto& r : s.refused) {
        refused.push_back({{"account", r.account}, {"kind", r.kind}, {"prompt", r.prompt}, {"t", r.t}});
    }
    return {
        {"accounts", accounts},
        {"refused", refused},
        {"refusals", s.refusals},
        {"generating", s.generating},
        {"blocked_loads", s.blocked_loads},
        {"projects", projects},
        {"submissions", subs},
        {"max_generating", s.max_generating},
        {"videos", videos},
        {"about_loads", s.about_loads},
        {"sign_ins", s.sign_ins},
        {"changelog_shown", s.changelog_shown},
        {"changelog_closed_by", s.changelog_closed_by},
        {"settings_opened", s.settings_opened},
        {"escapes", s.escapes},
    };
}

}  // namespace clipmill::sim
