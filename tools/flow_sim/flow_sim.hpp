// A local imitation of the Flow web app and of Google sign-in, served over
// HTTP on 127.0.0.1 for tests and the demo. Pages, markers and control
// endpoints are described in README.md beside this file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "newer_types.hpp"

namespace clipmill::sim {

// What the changelog popup looks like.
enum class Changelog {
    None,       // never shown
    Known,      // one button "Bắt đầu" (vi) or "Get started" (en)
    Fallback,   // buttons with texts no client knows ("Để sau", "Đóng" / "Later", "Close")
    NoButtons,  // a dialog with the changelog frame and no button at all
};

// How a button is drawn: a text span, an icon, or not at all.
enum class ButtonKind {
    Text,  // <button><span>Tạo</span></button>, <button><span>Cài đặt</span></button>
    Icon,  // <button><i>arrow_forward</i></button>, <button><i>tune</i></button>
    None,  // the button is missing
};

struct SimConfig {
    std::string lang = "vi";                 // "vi" or "en": texts of every page
    bool entry_same_tab = false;             // false: the entry link has target=_blank
    bool entry_link = true;                  // false: the about page has no entry link
    bool require_login = false;              // about page sends to /ServiceLogin until signed in
    bool sign_in_at_entry = false;           // the about page is public; the Flow app sends to /ServiceLogin
    // Every locator-relevant detail of the pages differs from today's (texts,
    // placeholder, entry link, card markup, failure marks, setting labels);
    // what a click or a key does stays the same.
    bool reskinned = false;
    Changelog changelog = Changelog::None;
    bool changelog_on_every_load = false;    // false: shown until dismissed once, then never again
    int changelog_delay_ms = 200;            // from page load to the popup
    int changelog_every_ms = 0;              // > 0: the popup comes back this often (if closed)
    bool has_new_project = true;             // false: /fx/flow opens straight into a project
    bool has_settings_button = true;
    ButtonKind settings_button_kind = ButtonKind::Text;  // Text, Icon (None = no button)
    ButtonKind create_button_kind = ButtonKind::Text;    // Text, Icon or None
    bool combobox_aria_controls = true;      // false: comboboxes carry no aria-controls
    std::string setting_not_taken;           // "outputs"/"model"/"aspect": its options close the list, change nothing
    bool create_disabled_when_empty = true;  // Create is disabled while the box is blank
    int generation_ms = 1000;                // Create to ready (markers may change it per prompt)
    int card_delay_ms = 0;                   // Create to the card's appearance
    int stall_ms = 0;                        // "[stall]": pause inside the body; 0 = until stop()
    // Flow's limits, per account (one account per browser profile):
    int max_concurrent_per_account = 0;      // > 0: a Create while this many generate is refused
    int min_submit_interval_ms = 0;          // > 0: a Create this soon after the last accepted one is refused
    int block_after = 0;                     // > 0: after this many accepted submissions the account is blocked
    int block_first_account_after = 0;       // > 0: as block_after, for account "a1" alone
    int toast_ms = 4000;                     // how long a refusal's toast stays on the page
    Page page = Page::Older;                 // which Flow page is served
    NewerConfig newer;                       // the newer page's balances, prices, upscale and faults
    bool block_reloads = false;              // a Create refused for unusual traffic reloads the open page
    // How the project page lays out its cards:
    bool cards_newest_first = false;         // false: oldest card first (each new card appended)
    bool card_index_shifts = false;          // true: data-index counts from the newest card (0), so it changes
    int rerender_ms = 0;                     // > 0: every card is replaced by a new element this often
};

// One prompt received by the Create button.
struct Submission {
    std::string account;          // "a1", "a2", ...: the browser profile that pressed Create
    std::string project_id;
    int card_index = 0;           // the card's data-index (0, 1, 2, ... per project)
    std::string prompt;           // text exactly as the page sent it
    std::string video_id;         // id in /videos/<id>.mp4 (empty for "[nocard]")
    std::string video_url;        // http://127.0.0.1:PORT/videos/<id>.mp4 as the card shows it
    std::string behaviour;        // the marker that applied ("ok", "fail", "404", ...)
    double t_submit = 0;          // seconds since the simulator started
    double t_ready = -1;          // when generation ends (ready or failed); -1 = never
    int outputs = 1;              // videos (tiles) it made: the newer page's outputs setting; 1 on the older page
    std::vector<std::string> video_ids;  // every output's video id; video_id is the first
};

// Settings made in one project's dialog.
struct ProjectState {
    std::string id;
    std::map<std::string, std::string> settings;  // "outputs"/"model"/"aspect" -> option text now shown
    std::vector<std::pair<std::string, std::string>> choices;  // every option clicked, in order
    std::vector<Submission> submissions;          // in order of arrival
};

struct VideoStats {
    int requests = 0;        // every GET of /videos/<id>.mp4 (the <video> element included)
    int full_downloads = 0;  // GETs without a Range header whose whole body was handed over
};

// Why a Create was refused: "concurrent" (too many generating), "rate" (too
// soon after the last one) or "unusual_traffic" (the account is blocked).
struct Refusal {
    std::string account;
    std::string kind;
    std::string prompt;
    double t = 0;  // seconds since the simulator started
};

// One account's figures.
struct AccountState {
    std::string id;                      // "a1", "a2", ...
    int accepted = 0;                    // Creates that were accepted (recorded as submissions)
    std::map<std::string, int> refusals; // by kind
    int generating = 0;                  // cards generating now
    int max_generating = 0;              // most cards generating at one moment
    bool blocked = false;                // its Flow pages answer 429 "Unusual traffic"
    int blocked_loads = 0;               // Flow page loads answered 429
    std::optional<NewerAccountState> newer;  // once the account met the newer page (or was given settings)
};

struct SimState {
    std::vector<ProjectState> projects;       // in order of creation
    std::vector<Submission> submissions;      // all projects, in order of arrival
    int max_generating = 0;                   // most cards generating at one moment
    std::map<std::string, VideoStats> videos; // by video id
    int about_loads = 0;                      // GETs of /flow/about that served the page
    int sign_ins = 0;                         // times the sign-in button was pressed
    int changelog_shown = 0;                  // popups shown
    std::vector<std::string> changelog_closed_by;  // text of the button that closed each popup
    int settings_opened = 0;                  // times the settings dialog opened
    int escapes = 0;                          // Escape presses that closed the settings dialog
    std::map<std::string, AccountState> accounts;  // by account id
    std::vector<Refusal> refused;             // every refused Create, in order
    std::map<std::string, int> refusals;      // totals by kind
    int generating = 0;                       // cards generating now, all accounts
    int blocked_loads = 0;                    // Flow page loads answered 429, all accounts
};

class FlowSim {
public:
    // Binds 127.0.0.1 on `port` (0: any free port) and serves at once.
    explicit FlowSim(SimConfig config = {}, int port = 0);
    ~FlowSim();  // stops the server (also releases stalled bodies)
    FlowSim(const FlowSim&) = delete;
    FlowSim& operator=(const FlowSim&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // Takes effect for the next page load, submission or download.
    void set_config(SimConfig config);
    SimConfig config() const;

    SimState state() const;

    // The exact bytes /videos/<id>.mp4 serves (empty when the id is unknown or
    // the video answers 404).
    std::string video_bytes_for(const std::string& video_id) const;
    // The bytes of the video of the latest submission with this text (as the
    // page sent it, or trimmed); no value when there is none or it has no video.
    std::optional<std::string> video_bytes_for_prompt(const std::string& prompt) const;

    // The newer page's persisted settings and balance of an account (made
    // when it does not exist yet), as if it had used the page before. Settings
    // outside the page's choices throw std::invalid_argument.
    void set_account_settings(const std::string& account, const NewerSettings& settings);
    void set_account_balance(const std::string& account, int credits);
    // The bytes of a newer-page video's "1080p (Upscaled)" file and of its
    // "GIF" (empty when the id is unknown).
    std::string upscaled_bytes_for(const std::string& video_id) const;
    std::string gif_bytes_for(const std::string& video_id) const;

    // Forgets projects, submissions and counters (the config stays).
    void reset_state();
    // Stops serving; idempotent. The destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The built-in clips every video is served from (distinct colour and length).
std::size_t clip_count();
const std::string& clip_bytes(std::size_t i);

}  // namespace clipmill::sim
