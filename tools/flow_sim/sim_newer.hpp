// The newer Flow page inside the simulator: its routes, its per-account
// settings and balances, its tiles and the upscaled download. The older
// page's server hands it what both pages share (accounts, Flow's limits, the
// submission list, the video files) through NewerHost.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow_sim.hpp"
#include "sim_markers.hpp"

namespace clipmill::sim {

// What the newer page needs of the simulator's server. Every call but
// serve_video is made with mutex() held.
class NewerHost {
public:
    virtual std::mutex& mutex() = 0;
    virtual const SimConfig& config() const = 0;
    virtual double now() const = 0;
    virtual std::string base() const = 0;
    // The request's account (a new one, with its cookie, when it has none).
    virtual std::string account_for(const httplib::Request& req, httplib::Response& res) = 0;
    // Sends the "Unusual traffic" page when the account is blocked.
    virtual bool answered_blocked(const std::string& account, httplib::Response& res) = 0;
    // Flow's limits on a Create now: the refusal's kind and toast, or an empty kind.
    virtual std::pair<std::string, std::string> refusal_for(const std::string& account, double t) = 0;
    virtual void record_refusal(const std::string& account, const std::string& kind, const std::string& prompt,
                                double t) = 0;
    // Counts an accepted Create of sub.account and adds it to the submission
    // list; returns its place there.
    virtual std::size_t record_submission(const Submission& sub, const std::string& kind, double t_appear,
                                          bool empty_poster, std::size_t clip) = 0;
    // A new video id whose /videos/<id>.mp4 behaves as `kind` asks; its clip in `clip`.
    virtual std::string new_video(const std::string& kind, std::size_t& clip) = 0;
    // Serves `bytes` for the video in place of its built-in clip.
    virtual void set_video_bytes(const std::string& id, std::shared_ptr<const std::string> bytes) = 0;
    // Whether the changelog popup is to show on this page load.
    virtual bool changelog_pending() const = 0;
    // Without the lock: the body of the video whose id is req.matches[1], with its download faults.
    virtual void serve_video(const httplib::Request& req, httplib::Response& res) = 0;

protected:
    ~NewerHost() = default;
};

class NewerPage {
public:
    explicit NewerPage(NewerHost& host);

    // The newer page's own paths (they answer 404 while the older page is served).
    void routes(httplib::Server& s);
    // Before routing: in newer mode, "/" and the older page's paths are
    // answered here. True when it answered.
    bool pre_route(const httplib::Request& req, httplib::Response& res);

    // With the host's lock held:
    void fill_state(SimState& s);
    void reset();
    void set_account_settings(const std::string& account, const NewerSettings& settings);
    void set_account_balance(const std::string& account, int credits);
    std::string upscaled_bytes_for(const std::string& video_id) const;
    std::string gif_bytes_for(const std::string& video_id) const;

private:
    struct Account {
        NewerSettings settings;
        int balance = 0;
        int projects_made = 0;
        bool terms_agreed = false;  // agreed to the upload terms once
    };
    struct Project {
        std::string id;
        std::string account;
        std::string title;
        std::vector<std::size_t> sends;  // positions in sends_
    };
    struct Send {
        std::string account;
        NewerSend rec;
        std::string kind;
        std::size_t sub_index = 0;      // place in the host's submission list
        double t_appear = 0;
        bool empty_poster = false;
        bool settled = false;           // its charge (or no charge) is made
        int fail_output = 0;            // > 0: only this result (from 1) fails ("[failtile=N]")
    };
    struct Media {
        std::string account;  // only this account's cookie fetches it
        std::size_t clip = 0;
        std::string tile_id;
    };
    struct Upscale {
        std::string account;
        UpscaleRequest rec;
    };
    // An accepted picture of a project (sim_newer_pictures.cpp).
    struct Upload {
        std::string id;
        std::string account;
        std::string project;
        std::string name;
        std::string sha256;
        std::string type;
        std::shared_ptr<const std::string> bytes;
    };
    // What the composer's slots hold, by upload id ("" = empty), for both
    // modes: a mode switch hides the other mode's pictures and keeps them.
    struct Composer {
        std::string start;
        std::string end;
        std::vector<std::string> ingredients;
    };
    // The pictures a send carries, and what its clip is made of.
    struct PicturePlan {
        std::vector<NewerPicture> pictures;
        std::string clip_key;  // empty: the send gets the text clip
        std::shared_ptr<const std::string> start_bytes, end_bytes;
        std::string start_type, end_type;
        int width = 0, height = 0;
    };

    Account& account(const std::string& id);
    Project* project_of(const std::string& id, const std::string& account);
    int price_of(const NewerSettings& s) const;
    void settle(double t);
    std::string opaque_id(int length);
    nlohmann::json boot_json(const std::string& page, const std::string& account, const Project* p);
    nlohmann::json tile_json(const Send& s, std::size_t output, double t) const;
    static bool tile_failed(const Send& s, std::size_t output);
    nlohmann::json upscale_json(const std::string& tile_id, double t) const;
    nlohmann::json account_json(const std::string& account);
    // The durations the account may not choose, in the radios' order.
    std::vector<std::string> locked_durations(const std::string& account) const;
    const Upscale* first_upscale(const std::string& tile_id) const;
    bool media_allowed(const httplib::Request& req, const std::string& video_id);
    void serve_upscaled(const httplib::Request& req, httplib::Response& res);
    void serve_gif(const httplib::Request& req, httplib::Response& res);

    // ---- pictures (sim_newer_pictures.cpp) ----
    void picture_routes(httplib::Server& s);
    const Upload* upload_of(const std::string& id, const std::string& account, const std::string& project) const;
    // The slots a page sent, keeping only uploads of this account's project.
    Composer composer_from(const nlohmann::json& j, const std::string& account, const std::string& project) const;
    nlohmann::json pictures_boot(const std::string& account, const std::string& project);
    PicturePlan plan_pictures(const std::string& account, const std::string& project, const Composer& c,
                              const NewerSettings& s, const PromptBehaviour& b) const;
    // Without the lock: makes the plan's clip unless it is made already.
    void make_picture_clip(const PicturePlan& plan);
    // With the lock: the made clip of a plan (null: the text clip).
    std::shared_ptr<const std::string> picture_clip(const PicturePlan& plan) const;
    void upload(const httplib::Request& req, httplib::Response& res);

    NewerHost& host_;
    std::map<std::string, Account> accounts_;
    std::vector<Project> projects_;
    std::vector<Send> sends_;
    std::vector<Upscale> upscales_;
    std::map<std::string, std::pair<std::size_t, std::size_t>> tiles_;  // tile id -> send, output
    std::map<std::string, Media> media_;                                 // by video id
    std::vector<Upload> uploads_;                                        // accepted, in order
    std::vector<std::pair<std::string, NewerUpload>> upload_log_;        // (account, answer) of every upload
    std::map<std::string, int> upload_attempts_;                         // by sha256: uploads that met the fault check
    std::map<std::pair<std::string, std::string>, Composer> composers_;  // by (account, project)
    std::map<std::string, std::shared_ptr<const std::string>> picture_clips_;  // by clip key
    unsigned long long id_state_;
};

// The newer page's HTML and script (sim_newer_pages.cpp, sim_newer_js.cpp).
std::string newer_home_page(const SimConfig& c, const nlohmann::json& boot);
std::string newer_project_page(const SimConfig& c, const nlohmann::json& boot);
const std::string& newer_js();
// The part of newer_js for the composer's pictures (sim_newer_pictures_js.cpp).
const std::string& newer_pictures_js();
const std::string& newer_css();

// "1,000 credits" (en) or "1.000 tín dụng" (vi).
std::string credits_text(int credits, const std::string& lang);
// The settings chip's text: "Video · 16:9 · x2 · 8s" (an image has no duration).
std::string chip_text(const NewerSettings& s, const std::string& lang);

// The newer page's texts in one language.
struct NewerTexts {
    std::string prompt_label, placeholder, submit, settings, model, price, balance, more, download;
    std::string failed, not_charged, upscaling, upscaled_link, home_heading, project_title;
    std::string group_type, group_mode, group_aspect, group_outputs, group_duration;
    std::string type_video, type_image, mode_frames, mode_ingredients;
    std::string toast_credits, tiles_label;
};
const NewerTexts& newer_texts(const std::string& lang);

// The composer's pictures' texts in one language (sim_newer_pictures.cpp).
// The refusals' texts travel only in the answer to a refused upload.
struct PictureTexts {
    std::string frames, start_frame, end_frame, start_short, end_short, uploading, remove;
    std::string ingredients, ingredient_n, add_ingredient, upload, add_to_prompt;
    std::string terms, agree, cancel, crop, crop_save;
    std::string toast_type, toast_size, toast_policy, toast_failed;
};
const PictureTexts& picture_texts(const std::string& lang);

// The radio groups of the settings pane: key, label, and (value, text) per radio.
struct RadioGroup {
    std::string key;
    std::string label;
    std::vector<std::pair<std::string, std::string>> radios;
};
std::vector<RadioGroup> newer_radio_groups(const std::string& lang);
// Sets `key` of `s` to `value` when both are known; false otherwise.
bool apply_newer_setting(NewerSettings& s, const std::string& key, const std::string& value);

nlohmann::json newer_settings_to_json(const NewerSettings& s);
NewerSettings newer_settings_from_json(const nlohmann::json& j, NewerSettings base);

// The newer config's and account state's JSON (sim_newer_json.cpp).
nlohmann::json newer_config_to_json(const NewerConfig& c);
NewerConfig newer_config_from_json(const nlohmann::json& j, NewerConfig base);
nlohmann::json newer_account_to_json(const NewerAccountState& a);
const char* page_name(Page p);
Page page_from(const std::string& s);

}  // namespace clipmill::sim
