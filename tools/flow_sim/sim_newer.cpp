// The newer page's server side: projects of an account, the settings and the
// balance an account keeps across projects and browsers, Create with its
// price, the tiles, and the upscaled and GIF downloads.
#include "sim_newer.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "sim_clips.hpp"
#include "sim_markers.hpp"
#include "sim_pages.hpp"

namespace clipmill::sim {

namespace detail {
// Generated from clips/newer by embed_clips.cmake.
extern const ClipData UPSCALED[];
// The arrays are declared without a size, so their length is known here only through these counts.
extern const std::size_t UPSCALED_COUNT;
extern const ClipData GIFS[];
extern const std::size_t GIFS_COUNT;
}  // namespace detail

namespace {

using json = nlohmann::json;

// Names the account that media_allowed compares with a video's owner.
constexpr const char* ACCOUNT_COOKIE = "flowsim_account";
// Only the value "1" counts as signed in, and it is asked for only when require_login is on.
constexpr const char* SIGNIN_COOKIE = "flowsim_signed_in";
// tile_json turns the two spans into offsets: a tile that appears at 10.0 s is gone from 10.3 s
// until 11.8 s.
constexpr double GONE_AFTER_S = 0.3;  // "[gone]": the tile leaves this long after it appeared
constexpr double GONE_FOR_S = 1.5;    // and comes back after this long

// Goes through every Cookie header, as a request may carry several. A cookie that is present but
// empty gives an empty string, while a missing one gives nullopt.
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name) {
    const std::string want = name + "=";
    for (std::size_t h = 0; h < req.get_header_value_count("Cookie"); ++h) {
        const std::string cookies = req.get_header_value("Cookie", h);
        for (std::size_t at = cookies.find(want); at != std::string::npos; at = cookies.find(want, at + 1)) {
            // The name must start the header or follow a space or semicolon. Otherwise
            // "xflowsim_account=a" would be read as the account cookie, so such a hit is passed
            // over and the search goes on.
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
            const std::size_t begin = at + want.size();
            const std::size_t end = cookies.find(';', begin);
            return cookies.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
    }
    return std::nullopt;
}

void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

// The page embeds the account's settings and balance, so no-store keeps the browser from showing
// an old copy of them when the address is opened again.
void send_html(httplib::Response& res, const std::string& html, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

void not_found(httplib::Response& res) {
    send_html(res, "<!doctype html><html><body><h1>404</h1></body></html>", 404);
}

std::string bytes_of(const detail::ClipData* table, std::size_t count, std::size_t clip) {
    if (count == 0) return {};
    // The clip number wraps round the table: clip 7 of 3 entries gives entry 2. The count of zero
    // is handled before this because the remainder would be undefined.
    const auto& c = table[clip % count];
    return std::string(reinterpret_cast<const char*>(c.data), c.size);
}

// "/project/p1" as a sign-in page's continue parameter.
std::string encode_path(const std::string& path) {
    std::string out;
    // Only the slash is escaped. That is enough for the one caller, whose route admits just
    // letters, digits and hyphens after "/project/".
    for (char ch : path) out += ch == '/' ? std::string("%2F") : std::string(1, ch);
    return out;
}

}  // namespace

// The random seed makes ids differ from one run to the next, so a client cannot rely on a fixed
// id.
NewerPage::NewerPage(NewerHost& host) : host_(host), id_state_(std::random_device{}()) {}

// Creates the account on first use, from the config as it is at that moment. A later change of the
// default model or balance does not reach accounts that already exist.
NewerPage::Account& NewerPage::account(const std::string& id) {
    auto it = accounts_.find(id);
    if (it != accounts_.end()) return it->second;
    // A new account starts at x2 with its default model: nothing it shows may
    // be assumed by a client.
    Account a;
    a.settings.model = host_.config().newer.default_model;
    a.balance = host_.config().newer.balance;
    return accounts_.emplace(id, a).first->second;
}

NewerPage::Project* NewerPage::project_of(const std::string& id, const std::string& account) {
    for (auto& p : projects_) {
        // Both the id and the owner must match, so another account's project looks the same as one
        // that does not exist, and the routes answer 404 for both.
        if (p.id == id && p.account == account) return &p;
    }
    return nullptr;
}

// The configured price is per result, so a model at 10 with x2 costs 20. Images cost nothing, and
// neither does a model that has no entry in the price table.
int NewerPage::price_of(const NewerSettings& s) const {
    if (s.type == "Image") return 0;
    const auto& prices = host_.config().newer.prices;
    const auto it = prices.find(s.model);
    return it == prices.end() ? 0 : it->second * s.outputs;
}

// Charges every generation that has ended by `t`: its price when it made its
// videos, nothing when it failed.
void NewerPage::settle(double t) {
    for (auto& s : sends_) {
        // A negative t_ready marks a send that never ends, so it is passed over on each call and
        // never charged. The settled flag makes repeated calls harmless: a send is charged once.
        if (s.settled || s.rec.t_ready < 0 || s.rec.t_ready > t) continue;
        s.settled = true;
        // The flag is set before this test, so a failed send is also done with and not looked at
        // again.
        if (!kind_has_video(s.kind)) continue;
        // A result that failed alone is not charged; the others are.
        const int outputs = std::max(1, s.rec.settings.outputs);
        // A marker number beyond the results made names no tile, so "[failtile=5]" on an x2 send
        // leaves the full price.
        const bool one_failed = s.fail_output > 0 && s.fail_output <= static_cast<int>(s.rec.tile_ids.size());
        // With a price of 20 for x2 and one failed result, 20 - 20 / 2 = 10 is charged. The
        // division leaves no remainder, since price_of multiplied by the same number of outputs,
        // taken from the send's own copy of the settings.
        s.rec.charged = one_failed ? s.rec.price - s.rec.price / outputs : s.rec.price;
        account(s.account).balance -= s.rec.charged;
    }
}

// Ids that say nothing about order or count, so a client can only follow them.
std::string NewerPage::opaque_id(int length) {
    static const char* HEX = "0123456789abcdef";
    std::string out;
    while (static_cast<int>(out.size()) < length) {
        // Each round advances the shared state and scrambles it into 64 bits, which the loop below
        // spends as up to 16 hex digits from the low end. Digits left over are dropped, so a call
        // for 8 uses a whole round.
        unsigned long long z = (id_state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (int i = 0; i < 16 && static_cast<int>(out.size()) < length; ++i, z >>= 4) out += HEX[z & 15];
    }
    return out;
}

json NewerPage::account_json(const std::string& id) {
    const auto& lang = host_.config().lang;
    // The balance is given as it stands. A caller that has to show ended generations as charged
    // runs settle first.
    const Account& a = account(id);
    const int price = price_of(a.settings);
    return {{"settings", newer_settings_to_json(a.settings)},
            {"chip", chip_text(a.settings, lang)},
            {"price", price},
            {"price_text", credits_text(price, lang)},
            {"balance", a.balance},
            {"balance_text", credits_text(a.balance, lang)}};
}

// Gathers the locks under "*", which hold for every account, and those under the account's own id.
// Walking the page's radios fixes the order, lists a value once even when both entries name it,
// and leaves out a configured value that no radio has.
std::vector<std::string> NewerPage::locked_durations(const std::string& account) const {
    const auto& by_account = host_.config().newer.locked_durations;
    auto locked_for = [&](const char* key, const std::string& value) {
        const auto it = by_account.find(key);
        return it != by_account.end() && std::find(it->second.begin(), it->second.end(), value) != it->second.end();
    };
    std::vector<std::string> out;
    // The language makes no difference here because only the radios' values are used, not their
    // texts.
    for (const auto& g : newer_radio_groups("en")) {
        if (g.key != "duration") continue;
        for (const auto& radio : g.radios) {
            if (locked_for("*", radio.first) || locked_for(account.c_str(), radio.first)) out.push_back(radio.first);
        }
    }
    return out;
}

json NewerPage::boot_json(const std::string& page, const std::string& account_id, const Project* p) {
    const SimConfig& cfg = host_.config();
    const auto& t = texts_for(cfg.lang);
    const auto& n = newer_texts(cfg.lang);
    // Stays empty for the kinds None and NoButtons, so the popup then has no button to close it
    // with.
    json buttons = json::array();
    if (cfg.changelog == Changelog::Known) buttons.push_back(t.changelog_known);
    if (cfg.changelog == Changelog::Fallback) {
        for (const auto& b : t.changelog_fallback) buttons.push_back(b);
    }
    json groups = json::array();
    for (const auto& g : newer_radio_groups(cfg.lang)) {
        json radios = json::array();
        for (const auto& [value, text] : g.radios) radios.push_back({{"value", value}, {"text", text}});
        groups.push_back({{"key", g.key}, {"label", g.label}, {"radios", radios}});
    }
    // The account's fields form the base of the boot object, so the page starts with the same keys
    // that the settings and account requests return later.
    json boot = account_json(account_id);
    boot.update({
        {"page", page},
        {"lang", cfg.lang},
        {"texts",
         {{"settings", n.settings},
          {"model", n.model},
          {"more", n.more},
          {"download", n.download},
          {"upscaling", n.upscaling},
          {"upscaled_link", n.upscaled_link},
          {"changelog_title", t.changelog_title}}},
        {"changelog",
         {{"show", host_.changelog_pending()},
          {"kind", cfg.changelog == Changelog::None ? "none" : "shown"},
          {"delay_ms", cfg.changelog_delay_ms},
          {"every_ms", cfg.changelog_every_ms},
          {"buttons", buttons}}},
        {"groups", groups},
        {"models", newer_models()},
        {"stuck_setting", cfg.newer.stuck_setting},
        {"dead_setting", cfg.newer.dead_setting},
        {"create_disabled_when_empty", cfg.create_disabled_when_empty},
        {"rerender_every_ms", cfg.newer.rerender_every_ms},
        {"restyled", cfg.newer.restyled},
        {"locked_durations", locked_durations(account_id)},
        {"confirm",
         {{"show", cfg.newer.confirm_before_generating},
          {"question", cfg.lang == "en" ? "Generate with these settings?" : "Tạo với các cài đặt này?"},
          {"cancel", cfg.lang == "en" ? "Cancel" : "Hủy"},
          {"generate", cfg.lang == "en" ? "Generate" : "Tạo"}}},
        {"generation_ms", cfg.generation_ms},
    });
    // A null project means the home page, which gets the account's project list in place of one
    // project's id, title and pictures.
    if (p != nullptr) {
        boot["project_id"] = p->id;
        boot["title"] = p->title;
        boot["pictures"] = pictures_boot(account_id, p->id);
    } else {
        json list = json::array();
        // Projects are appended as they are made, so walking backwards lists the newest first.
        for (auto it = projects_.rbegin(); it != projects_.rend(); ++it) {
            if (it->account == account_id) list.push_back({{"id", it->id}, {"title", it->title}});
        }
        boot["projects"] = list;
    }
    return boot;
}

// Upscales are appended in click order, so the first match is the tile's first click, the one
// whose ready time counts.
const NewerPage::Upscale* NewerPage::first_upscale(const std::string& tile_id) const {
    for (const auto& u : upscales_) {
        if (u.rec.tile_id == tile_id) return &u;
    }
    return nullptr;
}

json NewerPage::upscale_json(const std::string& tile_id, double t) const {
    const Upscale* u = first_upscale(tile_id);
    if (u == nullptr) return nullptr;
    // The offset turns negative once the file is ready, and is null when it will never be. A tile
    // that was never asked for gives null as the whole value, through the return above.
    return {{"ready_in_ms", u->rec.t_ready < 0 ? json(nullptr) : json((u->rec.t_ready - t) * 1000.0)},
            {"url", host_.base() + "/media/" + u->rec.video_id + "_1080p.mp4"}};
}

// Whether one result of a send shows as failed: every result of a failed
// send, or the one a "[failtile=N]" marker names.
bool NewerPage::tile_failed(const Send& s, std::size_t output) {
    // The marker counts from 1 and output from 0, so "[failtile=2]" names output 1. A fail_output
    // of 0 means no marker was given.
    return kind_is_failure(s.kind) || (s.fail_output > 0 && static_cast<std::size_t>(s.fail_output) == output + 1);
}

json NewerPage::tile_json(const Send& s, std::size_t output, double t) const {
    const auto& lang = host_.config().lang;
    // Times leave the server as milliseconds from t, so the browser's clock need not agree with
    // the server's. The appearance is held at 0 or more, while the ready offset may be negative
    // for a video made earlier.
    auto rel_ms = [t](double at) { return (at - t) * 1000.0; };
    const std::string& tile_id = s.rec.tile_ids.at(output);
    json c = {
        {"tile_id", tile_id},
        {"seq", s.sub_index},
        {"output", output},
        {"prompt", s.rec.prompt},
        {"kind", s.kind},
        {"image", s.rec.settings.type == "Image"},
        {"appear_in_ms", std::max(0.0, rel_ms(s.t_appear))},
        {"ready_in_ms", s.rec.t_ready < 0 ? json(nullptr) : json(rel_ms(s.rec.t_ready))},
        {"elapsed_ms", (t - s.rec.t_submit) * 1000.0},
        {"gone_from_ms", nullptr},
        {"gone_until_ms", nullptr},
        {"empty_poster", s.empty_poster},
        {"failed", tile_failed(s, output)},
        {"upscale", upscale_json(tile_id, t)},
    };
    // Tiles of a failed or never-ending send have no video ids, so they carry no media addresses.
    // When the kind has video, the two lists run in parallel and output indexes both.
    if (output < s.rec.video_ids.size()) {
        const std::string& vid = s.rec.video_ids[output];
        const std::string base = host_.base();  // "http://127.0.0.1:PORT"
        c["video_url"] = base + "/media/" + vid + ".mp4";
        // Dropping the first four characters removes "http", and the capitals take its place, with
        // the rest of the address unchanged.
        c["video_url_caps"] = "HTTP" + base.substr(4) + "/media/" + vid + ".mp4";
        c["poster_url"] = base + "/posters/" + vid + ".svg";
        c["gif_url"] = base + "/media/" + vid + ".gif";
    }
    // The failure texts travel with a failed tile only, so no other page
    // text (a script's source included) ever carries them.
    if (tile_failed(s, output)) {
        c["failed_text"] = newer_texts(lang).failed;
        c["not_charged_text"] = newer_texts(lang).not_charged;
        if (s.kind == "vipham") c["reason_text"] = texts_for(lang).vipham;
    }
    // The gap is counted from the tile's appearance and not from the submit, so a "[late=N]"
    // marker moves it along.
    if (s.kind == "gone") {
        c["gone_from_ms"] = rel_ms(s.t_appear + GONE_AFTER_S);
        c["gone_until_ms"] = rel_ms(s.t_appear + GONE_AFTER_S + GONE_FOR_S);
    }
    return c;
}

// Called with the host's mutex held. An unknown video and one of another account both give false,
// and a request without the account cookie never matches an owner.
bool NewerPage::media_allowed(const httplib::Request& req, const std::string& video_id) {
    const auto it = media_.find(video_id);
    return it != media_.end() && cookie_value(req, ACCOUNT_COOKIE) == it->second.account;
}

void NewerPage::serve_upscaled(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::lock_guard<std::mutex> lk(host_.mutex());
    if (!media_allowed(req, id)) return send_json(res, {{"message", "forbidden"}}, 403);
    // The at calls cannot throw here, as media_allowed has just found the id under the same lock.
    const std::string& tile = media_.at(id).tile_id;
    Upscale* first = nullptr;
    for (auto& u : upscales_) {
        if (u.rec.tile_id == tile) {
            first = &u;
            break;
        }
    }
    // One answer covers three cases: no upscale asked for, one that will never be ready, and one
    // not ready yet.
    if (first == nullptr || first->rec.t_ready < 0 || first->rec.t_ready > host_.now()) {
        return send_json(res, {{"message", "not ready"}}, 404);
    }
    // A request with a Range header is still served but not counted, so a player reading in pieces
    // does not add to the download count.
    if (!req.has_header("Range")) first->rec.fetches += 1;
    res.set_content(bytes_of(detail::UPSCALED, detail::UPSCALED_COUNT, media_.at(id).clip), "video/mp4");
}

void NewerPage::serve_gif(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::lock_guard<std::mutex> lk(host_.mutex());
    if (!media_allowed(req, id)) return send_json(res, {{"message", "forbidden"}}, 403);
    // The clip number stored with the video picks the GIF, as it picks the upscaled file, and
    // bytes_of wraps it to the size of the table.
    res.set_content(bytes_of(detail::GIFS, detail::GIFS_COUNT, media_.at(id).clip), "image/gif");
}

// Returns true when the response has been written and routing must stop, and false to let the
// request go on to the ordinary routes.
bool NewerPage::pre_route(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lk(host_.mutex());
    const SimConfig& cfg = host_.config();
    if (cfg.page != Page::Newer || req.method != "GET") return false;
    // The rfind from position 0 is a prefix test: "/fx/flow/project/7" matches and "/fx/flowers"
    // does not.
    if (req.path == "/flow/about" || req.path == "/fx/flow" || req.path.rfind("/fx/flow/", 0) == 0) {
        // A moved account that opens the older page's address lands on the newer home.
        res.set_redirect("/");
        return true;
    }
    if (req.path != "/") return false;
    const std::string acc = host_.account_for(req, res);
    // The block is tested before the sign-in, so a blocked account is not sent to the sign-in page
    // first.
    if (host_.answered_blocked(acc, res)) return true;
    if (cfg.require_login && cookie_value(req, SIGNIN_COOKIE) != "1") {
        res.set_redirect("/ServiceLogin?continue=%2F");
        return true;
    }
    // Has to precede boot_json, which copies the balance into the page.
    settle(host_.now());
    send_html(res, newer_home_page(cfg, boot_json("home", acc, nullptr)));
    return true;
}

// The handlers test the mode on each request and not at registration, so a config change takes
// effect while the server runs. They capture this, so the object must outlive the server.
void NewerPage::routes(httplib::Server& s) {
    // Every handler but the media ones answers 404 while the older page is served.
    auto newer_mode = [this] { return host_.config().page == Page::Newer; };

    s.Get(R"(/project/([A-Za-z0-9-]+))", [this, newer_mode](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return not_found(res);
        const std::string acc = host_.account_for(req, res);
        if (host_.answered_blocked(acc, res)) return;
        if (host_.config().require_login && cookie_value(req, SIGNIN_COOKIE) != "1") {
            return res.set_redirect("/ServiceLogin?continue=" + encode_path(req.path));
        }
        const Project* p = project_of(req.matches[1], acc);
        if (p == nullptr) return not_found(res);
        settle(host_.now());
        send_html(res, newer_project_page(host_.config(), boot_json("project", acc, p)));
    });

    s.Post("/api/projects", [this, newer_mode](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        Account& a = account(acc);
        Project p;
        // Five groups of 8, 4, 4, 4 and 12 hex digits. The route patterns for projects admit
        // hyphens for this reason.
        p.id = opaque_id(8) + "-" + opaque_id(4) + "-" + opaque_id(4) + "-" + opaque_id(4) + "-" + opaque_id(12);
        p.account = acc;
        p.title = newer_texts(host_.config().lang).project_title;
        // The title text must contain "{n}", since replace throws when find returns npos. The
        // count is kept per account and raised first, so an account's first project is number 1.
        p.title.replace(p.title.find("{n}"), 3, std::to_string(++a.projects_made));
        projects_.push_back(p);
        send_json(res, {{"id", p.id}});
    });

    s.Get(R"(/api/projects/([A-Za-z0-9-]+))", [this, newer_mode](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        const Project* p = project_of(req.matches[1], acc);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        const double t = host_.now();
        json tiles = json::array();
        // A project holds positions in sends_ and not pointers, so they stay right when the list
        // grows. One t serves the whole answer, which keeps the tiles' offsets comparable.
        for (auto i : p->sends) {
            for (std::size_t o = 0; o < sends_[i].rec.tile_ids.size(); ++o) tiles.push_back(tile_json(sends_[i], o, t));
        }
        send_json(res, {{"id", p->id}, {"tiles", tiles}});
    });

    picture_routes(s);

    s.Post(R"(/api/projects/([A-Za-z0-9-]+)/submit)", [this, newer_mode](const httplib::Request& req,
                                                                       httplib::Response& res) {
        // The body is parsed before the lock is taken and before anything is changed, so malformed
        // JSON or a missing prompt throws with no state touched.
        const json body = json::parse(req.body);
        const std::string prompt = body.at("prompt").get<std::string>();
        const json composer = body.value("composer", json::object());
        const PromptBehaviour b = parse_markers(prompt);
        std::string acc;
        {
            // A start frame's clip is made by ffmpeg before the send is
            // recorded, outside the lock, so other requests go on meanwhile.
            std::unique_lock<std::mutex> lk(host_.mutex());
            if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
            acc = host_.account_for(req, res);
            const Project* p = project_of(req.matches[1], acc);
            if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
            const PicturePlan plan =
                plan_pictures(acc, p->id, composer_from(composer, acc, p->id), account(acc).settings, b);
            // From here until the second lock other requests may change projects, settings and the
            // mode. Only acc and the plan are carried over the gap, and the project pointer must
            // not be.
            lk.unlock();
            make_picture_clip(plan);
        }
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        // Looked up anew, because a reset may have cleared the projects while the lock was free.
        Project* p = project_of(req.matches[1], acc);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        const SimConfig& cfg = host_.config();
        const double t = host_.now();
        // Charges generations that have ended before the balance is compared with the price.
        // Without it an account could spend credits it has already used.
        settle(t);
        Account& a = account(acc);
        // The page sends what its slots hold; they stay filled after the send.
        const Composer slots = composer_from(composer, acc, p->id);
        composers_[{acc, p->id}] = slots;
        // Planned again: the settings may have changed while the clip was made.
        const PicturePlan plan = plan_pictures(acc, p->id, slots, a.settings, b);
        const auto picture_video = picture_clip(plan);
        const int price = price_of(a.settings);
        // The host's own reasons come first, and the balance is tested only when there is none. A
        // price equal to the balance is accepted. Nothing is deducted here: settle does that when
        // the generation ends.
        auto [kind, text] = host_.refusal_for(acc, t);
        if (kind.empty() && price > a.balance) {
            kind = "credits";
            text = newer_texts(cfg.lang).toast_credits;
        }
        // A refused Create makes no tile and records no submission; the page
        // shows the toast it is given.
        if (!kind.empty()) {
            host_.record_refusal(acc, kind, prompt, t);
            return send_json(res, {{"refused", kind}, {"toast", text}, {"toast_ms", cfg.toast_ms}});
        }
        Send s;
        s.account = acc;
        s.kind = b.kind;
        s.empty_poster = b.empty_poster;
        s.fail_output = b.fail_output.value_or(0);
        // A "[late=N]" marker replaces the configured delay: N = 1500 at t = 10 gives an
        // appearance at 11.5.
        s.t_appear = t + b.late_ms.value_or(cfg.card_delay_ms) / 1000.0;
        s.rec.project_id = p->id;
        s.rec.prompt = prompt;
        s.rec.behaviour = b.kind;
        s.rec.settings = a.settings;
        s.rec.price = price;
        s.rec.t_submit = t;
        s.rec.mode = a.settings.mode;
        s.rec.pictures = plan.pictures;
        s.rec.clip_from_pictures = picture_video != nullptr && kind_has_video(b.kind);
        const bool ends = kind_has_card(b.kind) && b.kind != "never";
        // Counted from the submit and not from the appearance, so "[ms=2000]" at t = 10 ends at 12
        // even for a late tile. Failing kinds end too and get a time; only "nocard" and "never"
        // get -1.
        s.rec.t_ready = ends ? t + b.generation_ms.value_or(cfg.generation_ms) / 1000.0 : -1;
        // A "nocard" send has no tiles but is still recorded as accepted, so it counts as a
        // submission the page shows nothing for.
        const std::size_t tiles = kind_has_card(b.kind) ? static_cast<std::size_t>(a.settings.outputs) : 0;
        std::size_t first_clip = 0;
        for (std::size_t o = 0; o < tiles; ++o) {
            s.rec.tile_ids.push_back(opaque_id(16));
            if (!kind_has_video(b.kind)) continue;
            std::size_t clip = 0;
            s.rec.video_ids.push_back(host_.new_video(b.kind, clip));
            if (picture_video) host_.set_video_bytes(s.rec.video_ids.back(), picture_video);
            if (o == 0) first_clip = clip;
            // Ties the video to its owner, clip and tile. media_allowed refuses a video that has
            // no entry here.
            media_[s.rec.video_ids.back()] = Media{acc, clip, s.rec.tile_ids.back()};
        }
        Submission sub;
        sub.account = acc;
        sub.project_id = p->id;
        // Read before the send is appended, so the project's first card gets 0.
        sub.card_index = static_cast<int>(p->sends.size());
        sub.prompt = prompt;
        sub.behaviour = b.kind;
        sub.t_submit = t;
        sub.t_ready = s.rec.t_ready;
        sub.outputs = static_cast<int>(tiles);
        sub.video_ids = s.rec.video_ids;
        // The single id and address name the first result. They keep their defaults when the kind
        // has no video.
        if (!sub.video_ids.empty()) {
            sub.video_id = sub.video_ids.front();
            sub.video_url = host_.base() + "/media/" + sub.video_id + ".mp4";
        }
        // The returned index is kept because fill_state uses it to find this submission in the
        // host's list.
        s.sub_index = host_.record_submission(sub, b.kind, s.t_appear, b.empty_poster, first_clip);
        // sends_.size() is the position the send is about to get, so this line and the next must
        // both come before the push_back.
        for (std::size_t o = 0; o < s.rec.tile_ids.size(); ++o) tiles_[s.rec.tile_ids[o]] = {sends_.size(), o};
        p->sends.push_back(sends_.size());
        sends_.push_back(s);
        json out = account_json(acc);
        json list = json::array();
        for (std::size_t o = 0; o < tiles; ++o) list.push_back(tile_json(sends_.back(), o, t));
        out["tiles"] = list;
        send_json(res, out);
    });

    s.Post("/api/settings", [this, newer_mode](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body);
        const std::string key = body.at("key").get<std::string>();
        const std::string value = body.at("value").get<std::string>();
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        const NewerConfig& nc = host_.config().newer;
        // The change is tried on a copy, so an unknown key or value leaves the account's settings
        // as they were.
        NewerSettings next = account(acc).settings;
        if (!apply_newer_setting(next, key, value)) return send_json(res, {{"message", "unknown setting"}}, 400);
        // A stuck setting answers as if nothing was asked: the page shows the
        // click in its radio only, the chip and the price stay. A duration
        // the account's plan locks is refused the same way, whoever asks.
        const auto locked = locked_durations(acc);
        const bool plan_locked = key == "duration" && std::find(locked.begin(), locked.end(), value) != locked.end();
        // Even when the setting is not stored, the answer below is a normal one with the old
        // settings, and that is the only sign the page gets.
        if (key != nc.stuck_setting && key != nc.dead_setting && !plan_locked) account(acc).settings = next;
        send_json(res, account_json(acc));
    });

    s.Get("/api/account", [this, newer_mode](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        // Brings the balance up to date, so a client that polls here sees a charge once the
        // generation has ended.
        settle(host_.now());
        send_json(res, account_json(acc));
    });

    s.Post(R"(/api/tiles/([0-9a-f]+)/upscale)", [this, newer_mode](const httplib::Request& req,
                                                                  httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (!newer_mode()) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        const std::string tile = req.matches[1];
        const auto it = tiles_.find(tile);
        // A tile of another account is answered as if it did not exist.
        if (it == tiles_.end() || sends_[it->second.first].account != acc) {
            return send_json(res, {{"message", "no such tile"}}, 404);
        }
        const Send& s = sends_[it->second.first];
        const double t = host_.now();
        // A failed or unending send has no video ids, and a running one has a t_ready still ahead.
        // Both give 409 and record no click.
        if (it->second.second >= s.rec.video_ids.size() || s.rec.t_ready < 0 || s.rec.t_ready > t) {
            return send_json(res, {{"message", "no video to upscale"}}, 409);
        }
        // Every click is recorded; the tile's first one decides when the file comes.
        const Upscale* first = first_upscale(tile);
        const NewerConfig& nc = host_.config().newer;
        Upscale u;
        u.account = acc;
        u.rec.tile_id = tile;
        u.rec.video_id = s.rec.video_ids[it->second.second];
        u.rec.t_request = t;
        // A later click takes over the first one's time, including -1 for never, so clicking again
        // neither speeds up nor restarts the work. For a first click at t = 20 with upscale_ms
        // 5000, the file is ready at 25. The pointer is read before the push_back below, which may
        // move the list's elements.
        u.rec.t_ready = first != nullptr ? first->rec.t_ready : nc.upscale_never ? -1 : t + nc.upscale_ms / 1000.0;
        upscales_.push_back(u);
        send_json(res, {{"upscale", upscale_json(tile, t)}});
    });

    // The page's cookies are needed: only the account that made a video gets it.
    s.Get(R"(/media/([A-Za-z0-9]+)\.mp4)", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lk(host_.mutex());
            // The lock covers only this ownership check and is released at the end of the block,
            // before the video is served.
            if (!media_allowed(req, req.matches[1])) return send_json(res, {{"message", "forbidden"}}, 403);
        }
        host_.serve_video(req, res);
    });
    // The underscore keeps this route apart from the plain one, whose pattern admits only letters
    // and digits before ".mp4".
    s.Get(R"(/media/([A-Za-z0-9]+)_1080p\.mp4)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_upscaled(req, res); });
    s.Get(R"(/media/([A-Za-z0-9]+)\.gif)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_gif(req, res); });

    s.Get("/sim/static/newer.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(newer_css(), "text/css");
    });

    // Sets an account up from outside the page. Bad JSON, a wrong type and settings outside the
    // choices all end in the catch below and give 400 with the message. Settings are applied
    // before the balance, so when they are refused the balance is not changed either.
    s.Post(R"(/sim/accounts/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        try {
            const json body = json::parse(req.body);
            const std::string acc = req.matches[1];
            if (body.contains("settings")) {
                set_account_settings(acc, newer_settings_from_json(body.at("settings"), account(acc).settings));
            }
            if (body.contains("balance")) set_account_balance(acc, body.at("balance").get<int>());
            send_json(res, account_json(acc));
        } catch (const std::exception& e) {
            send_json(res, {{"message", e.what()}}, 400);
        }
    });
}

// Adds this page's part to a state the host has begun. st.submissions must already be filled,
// since the projects below look their entries up by index and at throws on a missing one.
void NewerPage::fill_state(SimState& st) {
    settle(host_.now());
    for (const auto& [id, a] : accounts_) {
        NewerAccountState n;
        n.balance = a.balance;
        n.settings = a.settings;
        for (const auto& s : sends_) {
            if (s.account != id) continue;
            n.sends.push_back(s.rec);
            // Sends that failed or have not ended add nothing, because only settle sets a charge.
            n.credits_charged += s.rec.charged;
        }
        for (const auto& u : upscales_) {
            if (u.account == id) n.upscales.push_back(u.rec);
        }
        for (const auto& [account_id, u] : upload_log_) {
            if (account_id == id) n.uploads.push_back(u);
        }
        n.upload_terms_agreed = a.terms_agreed;
        // Reuses the host's entry when the account has one and creates it otherwise.
        auto& as = st.accounts[id];
        as.id = id;
        as.newer = std::move(n);
    }
    for (const auto& p : projects_) {
        ProjectState ps;
        ps.id = p.id;
        for (auto i : p.sends) ps.submissions.push_back(st.submissions.at(sends_[i].sub_index));
        st.projects.push_back(std::move(ps));
    }
}

// The containers refer to each other by position and id, as tiles_ and a project's sends do to
// sends_, so they have to be emptied together. The id generator is not set back, so new ids go on
// from where it was.
void NewerPage::reset() {
    accounts_.clear();
    projects_.clear();
    sends_.clear();
    upscales_.clear();
    tiles_.clear();
    media_.clear();
    uploads_.clear();
    upload_log_.clear();
    upload_attempts_.clear();
    composers_.clear();
    picture_clips_.clear();
}

void NewerPage::set_account_settings(const std::string& id, const NewerSettings& settings) {
    // A scratch copy takes the fields one by one to learn whether the page offers them. The
    // account is changed only after all six were accepted, so a refusal leaves it untouched.
    NewerSettings probe;
    const bool known = apply_newer_setting(probe, "type", settings.type) &&
                       apply_newer_setting(probe, "mode", settings.mode) &&
                       apply_newer_setting(probe, "aspect", settings.aspect) &&
                       apply_newer_setting(probe, "outputs", "x" + std::to_string(settings.outputs)) &&
                       apply_newer_setting(probe, "duration", settings.duration) &&
                       apply_newer_setting(probe, "model", settings.model);
    if (!known) throw std::invalid_argument("settings outside the page's choices");
    account(id).settings = settings;
}

void NewerPage::set_account_balance(const std::string& id, int credits) {
    // Ended generations are charged to the old balance first, so that a later settle does not take
    // them from the new one. With an ended send of 20 unpaid, setting 100 leaves 100. A generation
    // still running is charged to the new balance when it ends.
    settle(host_.now());
    account(id).balance = credits;
}

// Gives the bytes serve_upscaled would send, without its owner and readiness tests. An unknown
// video gives an empty string.
std::string NewerPage::upscaled_bytes_for(const std::string& video_id) const {
    const auto it = media_.find(video_id);
    return it == media_.end() ? std::string() : bytes_of(detail::UPSCALED, detail::UPSCALED_COUNT, it->second.clip);
}

// The GIF counterpart: it reads the same stored clip number but picks from the GIF table.
std::string NewerPage::gif_bytes_for(const std::string& video_id) const {
    const auto it = media_.find(video_id);
    return it == media_.end() ? std::string() : bytes_of(detail::GIFS, detail::GIFS_COUNT, it->second.clip);
}

}  // namespace clipmill::sim
