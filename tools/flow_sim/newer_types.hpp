// The newer Flow page's part of the simulator's config and state: settings
// kept per account, balances and prices, tiles and the upscaled download.
// README.md beside this file describes the page.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace clipmill::sim {

// Which Flow page the simulator serves.
enum class Page {
    Older,  // "/flow/about", "/fx/flow", "/fx/flow/project/<id>": textarea, settings dialog, cards
    Newer,  // "/" and "/project/<id>" on a host of its own: contenteditable box, radio pane, tiles, credits
};

// One account's generation settings on the newer page. Type and mode are
// kept in English whatever the page language; the other values are the
// page's own texts, which are the same in both languages.
struct NewerSettings {
    std::string type = "Video";      // "Video" | "Image"
    std::string mode = "Frames";     // "Frames" | "Ingredients"
    std::string aspect = "16:9";     // "16:9" | "9:16"
    int outputs = 2;                 // 1..4
    std::string duration = "8s";     // "4s" | "6s" | "8s"
    std::string model = "Veo 3.1 - Fast";
    bool operator==(const NewerSettings&) const = default;
};

// The model names of the newer page's model menu, in menu order.
inline const std::vector<std::string>& newer_models() {
    static const std::vector<std::string> m = {"Veo 3.1 - Lite", "Veo 3.1 - Fast", "Veo 3.1 - Quality",
                                               "Omni 1.1 Flash"};
    return m;
}

struct NewerConfig {
    int balance = 1000;                          // credits a new account starts with
    std::string default_model = "Veo 3.1 - Fast";  // a new account's model
    // Credits per output of a video, by model; an image costs nothing.
    std::map<std::string, int> prices = {
        {"Veo 3.1 - Lite", 10}, {"Veo 3.1 - Fast", 20}, {"Veo 3.1 - Quality", 100}, {"Omni 1.1 Flash", 15}};
    int upscale_ms = 5000;        // "1080p (Upscaled)" to its link
    bool upscale_never = false;   // true: the upscaled file never comes
    // A setting key ("type", "mode", "aspect", "outputs", "duration", "model"):
    std::string stuck_setting;    // its radio (or menu item) shows the click, but the setting does not change
    std::string dead_setting;     // a click on its radios (or menu items) does nothing at all
    bool has_model_button = true;
    bool model_button_icon = false;  // true: the model button also holds an icon glyph (arrow_drop_down)
    bool has_price_line = true;
    bool has_balance = true;      // the header's balance
    int rerender_every_ms = 0;    // > 0: every tile element is replaced by a new one this often
    // true: another realisation of the same public page (see the README's
    // "The restyled newer page"): same behaviour, other markup.
    bool restyled = false;
    // true: Create asks again ("Generate?" with Cancel and Generate) and
    // sends only once answered, as accounts with "Confirm before
    // generating" on do.
    bool confirm_before_generating = false;
    // Durations ("4s", "6s", "8s") an account's plan offers but does not
    // allow, by account id ("a1", ...); "*" applies to every account. Such a
    // radio is drawn disabled and a choice of it is not taken.
    std::map<std::string, std::vector<std::string>> locked_durations;

    // ---- pictures: the composer's frames and ingredients ----
    // true: an account's first upload asks it to agree to the upload terms
    // (remembered per account once agreed).
    bool upload_terms = false;
    bool crop_dialog = false;      // true: a chosen file passes a crop dialog first
    int upload_ms = 600;           // the server holds an upload's answer this long
    // Accepted kinds by magic bytes: "png", "jpeg", "webp", "gif".
    std::vector<std::string> upload_types = {"png", "jpeg", "webp"};
    long long upload_max_bytes = 10LL * 1024 * 1024;
    std::vector<std::string> upload_policy_refused;  // hex sha256 of pictures refused by policy
    std::map<std::string, int> upload_fail_times;    // hex sha256 -> its first N uploads fail
    // Models that take frames and make their video from the text alone.
    std::vector<std::string> frames_ignored_models;
    // The ffmpeg that makes a start frame's clip; empty: "ffmpeg" on the search path.
    std::string ffmpeg;
};

// A picture a submission carried.
struct NewerPicture {
    std::string slot;    // "start" | "end" | "ingredient"
    std::string name;    // the file name as uploaded
    std::string sha256;  // of its bytes, hex
    bool operator==(const NewerPicture&) const = default;
};

// One upload the server answered (accepted or not).
struct NewerUpload {
    std::string project_id;
    std::string name;
    std::string sha256;
    long long size = 0;
    // "ok", or why it was refused: "type", "size", "policy", "failed".
    std::string result;
    std::string upload_id;  // when "ok"
    double t = 0;
};

// One accepted submission on the newer page.
struct NewerSend {
    std::string project_id;
    std::string prompt;
    std::string behaviour;        // the marker that applied, as in Submission
    NewerSettings settings;       // in force when it was sent
    int price = 0;                // what the price line showed for those settings
    int charged = 0;              // credits taken: the price once the generation succeeded, else 0
    std::vector<std::string> tile_ids;   // one per output, in page order
    std::vector<std::string> video_ids;  // one per output (empty for "[nocard]" and failures)
    double t_submit = 0;
    double t_ready = -1;          // generation end (ready or failed); -1 = never
    std::string mode;             // "Frames" | "Ingredients": the mode in force
    std::vector<NewerPicture> pictures;  // those of the mode in force, in order (start, end / ingredients)
    // Whether its videos were made from its pictures (a start frame, a model
    // that takes frames, no "[dropframe]" and ffmpeg at hand).
    bool clip_from_pictures = false;
};

// One click on "1080p (Upscaled)".
struct UpscaleRequest {
    std::string tile_id;
    std::string video_id;
    double t_request = 0;
    double t_ready = -1;          // when the link is offered (the tile's first request decides); -1 = never
    int fetches = 0;              // GETs of the upscaled file that got it (counted on the tile's first request)
};

struct NewerAccountState {
    int balance = 0;              // credits now
    int credits_charged = 0;      // credits taken so far
    NewerSettings settings;       // the settings the account would use now
    std::vector<NewerSend> sends; // in order of arrival
    std::vector<UpscaleRequest> upscales;
    std::vector<NewerUpload> uploads;  // in order of answer
    bool upload_terms_agreed = false;
};

}  // namespace clipmill::sim
