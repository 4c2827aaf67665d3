// JSON forms of the newer page's config, settings and account state.
#include <stdexcept>

#include "sim_newer.hpp"

namespace clipmill::sim {

namespace {

// Translates between JSON and the structs of the newer page in both directions, and refuses bad
// input by throwing. Reading works as an overlay: the caller passes a struct that already holds
// values, keys present in the JSON replace them, and absent keys leave them alone; take does this
// for one field, and a present key of the wrong type throws from the JSON library. Settings are
// not judged here but handed to apply_newer_setting, which the config reader also uses on
// throwaway settings to test durations and the default model. The account state is only written,
// never read back.
template <typename T>
void take(const nlohmann::json& j, const char* key, T& field) {
    if (j.contains(key)) field = j.at(key).get<T>();
}

// The same six keys that newer_settings_to_json writes. A new setting has to be added here too, or
// the config could not name it as stuck or dead.
const char* SETTING_KEYS[] = {"type", "mode", "aspect", "outputs", "duration", "model"};

// Throws unless key is empty or one of SETTING_KEYS; field is used only to say in the message
// which config entry was wrong.
void check_setting_key(const std::string& key, const char* field) {
    // Empty means that no setting is named, so it passes.
    if (key.empty()) return;
    for (const char* k : SETTING_KEYS) {
        if (key == k) return;
    }
    // The names in this message are written out by hand and must follow SETTING_KEYS when that
    // changes.
    throw std::invalid_argument(std::string(field) + " must name a setting (type, mode, aspect, outputs, duration, model)");
}

}  // namespace

// Any value other than Page::Newer gives "older"; both results are names that page_from accepts.
const char* page_name(Page p) { return p == Page::Newer ? "newer" : "older"; }

// The match is exact, so "Newer" or an empty string throws instead of falling back to a default
// page.
Page page_from(const std::string& s) {
    if (s == "older") return Page::Older;
    if (s == "newer") return Page::Newer;
    throw std::invalid_argument("unknown page: " + s + " (older or newer)");
}

nlohmann::json newer_settings_to_json(const NewerSettings& s) {
    return {{"type", s.type},         {"mode", s.mode},         {"aspect", s.aspect},
            {"outputs", s.outputs},   {"duration", s.duration}, {"model", s.model}};
}

// Works on its own copy of s, so when an entry is refused halfway the exception leaves the
// caller's settings as they were. An empty object returns the settings unchanged.
NewerSettings newer_settings_from_json(const nlohmann::json& j, NewerSettings s) {
    if (!j.is_object()) throw std::invalid_argument("settings must be a JSON object");
    // The library's default object keeps its keys sorted, so entries are applied in the order
    // aspect, duration, mode, model, outputs, type, whatever order the text had.
    for (auto it = j.begin(); it != j.end(); ++it) {
        // An integer is put into the menu's form: {"outputs": 2} becomes "x2", the same value as
        // {"outputs": "x2"}. This happens for an integer under any key, so a duration has to come
        // as text such as "4s". A value that is neither integer nor string throws from get.
        const std::string value = it.value().is_number_integer() ? "x" + std::to_string(it.value().get<int>())
                                                                 : it.value().get<std::string>();
        // A false result covers both an unknown key and a value the key does not take, which is
        // why the message carries both.
        if (!apply_newer_setting(s, it.key(), value)) {
            throw std::invalid_argument("unknown setting " + it.key() + " = " + value);
        }
    }
    return s;
}

// Writes the same keys that newer_config_from_json reads, so the output can be fed back in. A new
// field needs a line in both functions.
nlohmann::json newer_config_to_json(const NewerConfig& c) {
    return {
        {"balance", c.balance},
        {"default_model", c.default_model},
        {"prices", c.prices},
        {"upscale_ms", c.upscale_ms},
        {"upscale_never", c.upscale_never},
        {"stuck_setting", c.stuck_setting},
        {"dead_setting", c.dead_setting},
        {"has_model_button", c.has_model_button},
        {"model_button_icon", c.model_button_icon},
        {"has_price_line", c.has_price_line},
        {"has_balance", c.has_balance},
        {"rerender_every_ms", c.rerender_every_ms},
        {"restyled", c.restyled},
        {"confirm_before_generating", c.confirm_before_generating},
        {"locked_durations", c.locked_durations},
        {"upload_terms", c.upload_terms},
        {"crop_dialog", c.crop_dialog},
        {"upload_ms", c.upload_ms},
        {"upload_types", c.upload_types},
        {"upload_max_bytes", c.upload_max_bytes},
        {"upload_policy_refused", c.upload_policy_refused},
        {"upload_fail_times", c.upload_fail_times},
        {"frames_ignored_models", c.frames_ignored_models},
        {"ffmpeg", c.ffmpeg},
    };
}

// Takes the base config by value and returns the merged copy, so a throw changes nothing for the
// caller. The checks stand after the last take and look at the merged result, so values inherited
// from the base are tested as well as the given ones.
NewerConfig newer_config_from_json(const nlohmann::json& j, NewerConfig c) {
    if (!j.is_object()) throw std::invalid_argument("newer must be a JSON object");
    take(j, "balance", c.balance);
    take(j, "default_model", c.default_model);
    // Merged entry by entry instead of through take, which would replace the whole map. With a
    // base of A = 10 and B = 20, the input {"B": 5} gives A = 10 and B = 5. A model can be added
    // this way but not removed.
    if (j.contains("prices")) {
        // Given models change their price; the others keep theirs.
        for (const auto& [model, price] : j.at("prices").get<std::map<std::string, int>>()) c.prices[model] = price;
    }
    take(j, "upscale_ms", c.upscale_ms);
    take(j, "upscale_never", c.upscale_never);
    take(j, "stuck_setting", c.stuck_setting);
    take(j, "dead_setting", c.dead_setting);
    take(j, "has_model_button", c.has_model_button);
    take(j, "model_button_icon", c.model_button_icon);
    take(j, "has_price_line", c.has_price_line);
    take(j, "has_balance", c.has_balance);
    take(j, "rerender_every_ms", c.rerender_every_ms);
    take(j, "restyled", c.restyled);
    take(j, "confirm_before_generating", c.confirm_before_generating);
    // Unlike prices, this map is replaced as a whole: accounts missing from the given object lose
    // the locks they had in the base.
    take(j, "locked_durations", c.locked_durations);
    take(j, "upload_terms", c.upload_terms);
    take(j, "crop_dialog", c.crop_dialog);
    take(j, "upload_ms", c.upload_ms);
    take(j, "upload_types", c.upload_types);
    take(j, "upload_max_bytes", c.upload_max_bytes);
    take(j, "upload_policy_refused", c.upload_policy_refused);
    take(j, "upload_fail_times", c.upload_fail_times);
    take(j, "frames_ignored_models", c.frames_ignored_models);
    take(j, "ffmpeg", c.ffmpeg);
    // The comparison is exact, so "jpg" and "PNG" are refused. An empty list passes.
    for (const auto& type : c.upload_types) {
        if (type != "png" && type != "jpeg" && type != "webp" && type != "gif") {
            throw std::invalid_argument("upload_types: " + type + " is none of png, jpeg, webp, gif");
        }
    }
    for (const auto& [account, durations] : c.locked_durations) {
        for (const auto& d : durations) {
            // A throwaway object: only the yes or no of apply_newer_setting matters, so the rule
            // for what counts as a duration stays in that one function.
            NewerSettings probe;
            if (!apply_newer_setting(probe, "duration", d)) {
                throw std::invalid_argument("locked_durations of " + account + ": " + d + " is no duration (4s, 6s, 8s)");
            }
        }
    }
    check_setting_key(c.stuck_setting, "stuck_setting");
    check_setting_key(c.dead_setting, "dead_setting");
    // Tests the default model through the same function that applies a model choice. Whether the
    // model has an entry in prices is not checked.
    NewerSettings probe;
    if (!apply_newer_setting(probe, "model", c.default_model)) {
        throw std::invalid_argument("default_model must be one of the model menu's names");
    }
    return c;
}

// A snapshot of one account with its sends, upscales and uploads, each list in the order the
// account holds it.
nlohmann::json newer_account_to_json(const NewerAccountState& a) {
    // Started as an explicit array, so an account without sends gives [] and not null, which is
    // what a default-constructed json value would print.
    nlohmann::json sends = nlohmann::json::array();
    for (const auto& s : a.sends) {
        // Made anew for each send, so pictures of one send do not run into the next; a send
        // without pictures gets an empty list.
        nlohmann::json pictures = nlohmann::json::array();
        for (const auto& p : s.pictures) {
            pictures.push_back({{"slot", p.slot}, {"name", p.name}, {"sha256", p.sha256}});
        }
        // The settings come from the send itself and not from the account, so the record can
        // differ from the account's current settings written further down.
        sends.push_back({{"project_id", s.project_id},
                         {"prompt", s.prompt},
                         {"behaviour", s.behaviour},
                         {"settings", newer_settings_to_json(s.settings)},
                         {"price", s.price},
                         {"charged", s.charged},
                         {"tile_ids", s.tile_ids},
                         {"video_ids", s.video_ids},
                         {"t_submit", s.t_submit},
                         {"t_ready", s.t_ready},
                         {"mode", s.mode},
                         {"pictures", pictures},
                         {"clip_from_pictures", s.clip_from_pictures}});
    }
    nlohmann::json upscales = nlohmann::json::array();
    for (const auto& u : a.upscales) {
        upscales.push_back({{"tile_id", u.tile_id},
                            {"video_id", u.video_id},
                            {"t_request", u.t_request},
                            {"t_ready", u.t_ready},
                            {"fetches", u.fetches}});
    }
    nlohmann::json uploads = nlohmann::json::array();
    for (const auto& u : a.uploads) {
        uploads.push_back({{"project_id", u.project_id},
                           {"name", u.name},
                           {"sha256", u.sha256},
                           {"size", u.size},
                           {"result", u.result},
                           {"upload_id", u.upload_id},
                           {"t", u.t}});
    }
    return {{"balance", a.balance},
            {"credits_charged", a.credits_charged},
            {"settings", newer_settings_to_json(a.settings)},
            {"sends", sends},
            {"upscales", upscales},
            {"uploads", uploads},
            {"upload_terms_agreed", a.upload_terms_agreed}};
}

}  // namespace clipmill::sim
