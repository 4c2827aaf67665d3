// The simulator's HTTP server: routes, the recorded state and the video files.
#include "flow_sim.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim_clips.hpp"
#include "sim_json.hpp"
#include "sim_markers.hpp"
#include "sim_newer.hpp"
#include "sim_pages.hpp"

namespace clipmill::sim {

std::size_t clip_count() { return detail::CLIP_COUNT; }

// The clips are copied into strings on the first call and kept until the program ends, so the
// returned reference stays valid; video_data relies on this when it points at a clip without
// owning it. An index past the end wraps: with 4 clips, i = 6 gives clip 2.
const std::string& clip_bytes(std::size_t i) {
    // Initialisation of a function-local static runs once even when several server threads arrive
    // together, so no lock is needed here.
    static const std::vector<std::string> clips = [] {
        std::vector<std::string> v;
        for (std::size_t k = 0; k < detail::CLIP_COUNT; ++k) {
            v.emplace_back(reinterpret_cast<const char*>(detail::CLIPS[k].data), detail::CLIPS[k].size);
        }
        return v;
    }();
    return clips.at(i % clips.size());
}

namespace {

using json = nlohmann::json;

constexpr const char* SIGNIN_COOKIE = "flowsim_signed_in";
constexpr const char* ACCOUNT_COOKIE = "flowsim_account";
constexpr double GONE_AFTER_S = 0.3;   // "[gone]": card leaves this long after it appeared
constexpr double GONE_FOR_S = 1.5;     // and comes back after this long
// Upper bound for one write in serve_video's content provider, so a long clip goes out in several
// pieces.
constexpr std::size_t BODY_CHUNK = 16 * 1024;

// "[image]": a 16x8 PNG in one colour, what a poster or thumbnail address
// gives.
constexpr unsigned char POSTER_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7f, 0x14, 0xe8, 0xc0, 0x00, 0x00, 0x00,
    0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4f, 0x25, 0xc4, 0xd6,
    0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xb0, 0xcc, 0x5d, 0x4a, 0x12, 0x62, 0x18,
    0xd5, 0x40, 0x0b, 0x0d, 0x00, 0x88, 0xea, 0xa5, 0x81, 0xec, 0xe8, 0x93, 0x11, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// "[html]": the kind of page a video address gives when a session has
// expired or a proxy steps in.
const std::string& not_a_video_page() {
    static const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head>"
        "<body><p>Your session has expired. Sign in to continue.</p></body></html>";
    return page;
}

// "[truncated]": the first three fifths of a clip, sent as if whole (its
// Content-Length says so): the file was cut where it was stored.
std::string truncated_clip(const std::string& clip) { return clip.substr(0, clip.size() * 3 / 5); }

// One accepted Create. `sub` is the part that snapshot() hands out; the other fields stay inside
// the simulator and steer what card_json reports.
struct SubRec {
    Submission sub;
    std::string kind;
    // In seconds on the clock of Impl::now(), like the times in `sub`.
    double t_appear = 0;
    std::size_t clip = 0;
    bool empty_poster = false;
};

// What the simulator keeps of an account beyond its submissions.
struct AccountRec {
    // Compared with the blocking limits in refusal_for; refused Creates do not raise it.
    int accepted = 0;
    double last_accept = 0;  // when the last accepted Create came
    std::map<std::string, int> refusals;
    bool blocked = false;
    int blocked_loads = 0;
};

struct ProjectRec {
    std::string id;
    json settings;
    // Each setting the page posted, in order and with repeats, while `settings` keeps just the
    // latest value of each key.
    std::vector<std::pair<std::string, std::string>> choices;
    // Positions rather than pointers, because `subs` moves its elements when it grows. They hold
    // as long as nothing is erased from the middle; reset() empties both lists together.
    std::vector<std::size_t> subs;  // positions in Impl::subs
    // Grows with each accepted Create, also for kinds that show no card, so the indexes of the
    // visible cards can have gaps.
    int next_card = 0;
};

// What is needed to answer a video address by its id alone. `kind` is copied from the submission,
// so serve_video picks the response without looking the submission up.
struct VideoRec {
    std::string kind;
    std::size_t clip = 0;
    VideoStats stats;
    // A clip of its own (a send's pictures made it); null: the built-in clip.
    std::shared_ptr<const std::string> bytes;
};

// The body a video is served from: its own clip or the built-in one.
std::shared_ptr<const std::string> video_data(const VideoRec& v) {
    if (v.bytes) return v.bytes;
    // The aliasing constructor with an empty owner gives a pointer that frees nothing. That fits
    // here because the clip lives in clip_bytes' static vector, and callers can treat both cases
    // alike.
    return std::shared_ptr<const std::string>(std::shared_ptr<void>(), &clip_bytes(v.clip));
}

// Strips ASCII white space from both ends and leaves other Unicode spaces alone; text made of
// white space only becomes empty.
std::string trim_ascii(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    // For "  ab " the first kept position is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The value of cookie `name` in the request's Cookie headers; no value when absent.
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name) {
    const std::string want = name + "=";
    // A request may carry more than one Cookie header, so each is searched until the name turns
    // up.
    for (std::size_t h = 0; h < req.get_header_value_count("Cookie"); ++h) {
        const std::string cookies = req.get_header_value("Cookie", h);
        std::size_t at = 0;
        while ((at = cookies.find(want, at)) != std::string::npos) {
            // The name must begin a cookie; otherwise a cookie whose name merely ends in `name`
            // would match.
            const bool starts = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
            const std::size_t begin = at + want.size();
            if (starts) {
                const std::size_t end = cookies.find(';', begin);
                return cookies.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            }
            // Go on behind the false match, so the search always moves forward and ends.
            at = begin;
        }
    }
    return std::nullopt;
}

// An absent cookie compares unequal to "1", so it counts as not signed in.
bool signed_in(const httplib::Request& req) { return cookie_value(req, SIGNIN_COOKIE) == "1"; }

// "a" and a number from 1, as the simulator hands them out.
std::optional<int> account_number(const std::string& id) {
    // The length limit leaves at most nine digits, so the sum below fits an int. Refusing a
    // leading zero gives each number one spelling: "a7" is valid, "a07" and "a0" are not.
    if (id.size() < 2 || id[0] != 'a' || id[1] == '0' || id.size() > 10) return std::nullopt;
    int n = 0;
    for (std::size_t i = 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return std::nullopt;
        n = n * 10 + (id[i] - '0');
    }
    return n;
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty search matches at any position and the loop would not
// end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

// Only a path on this server may be the target after sign-in.
std::string safe_continue(const std::string& c) {
    // A second slash or backslash is refused because browsers read "//host" and "/\host" as
    // another server. "/fx/flow" passes, while "//host/x" and an empty value give the about page.
    if (c.size() >= 1 && c[0] == '/' && (c.size() < 2 || (c[1] != '/' && c[1] != '\\'))) return c;
    return "/flow/about";
}

void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

void send_html(httplib::Response& res, const std::string& html, int status = 200) {
    res.status = status;
    // The pages carry the state of the moment they were built, so a browser must ask again rather
    // than show a stored copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

// Its members now, base, account_for, answered_blocked, refusal_for and
// serve_video are also what it offers the newer page as its NewerHost; none
// is marked override, so that no compiler asks for it on the others.
struct FlowSim::Impl : NewerHost {
    // Guards the configuration and the recorded state. Helpers such as account_for, refusal_for,
    // new_project, snapshot and reset expect the caller to hold it. It is not recursive, so
    // count_full_download and wait_stall, which lock it themselves, must be called without it.
    mutable std::mutex mu;
    // wait_stall sleeps on this together with `mu`; stop() wakes it.
    std::condition_variable stop_cv;
    // Read and written under `mu`, as the condition for `stop_cv`. The separate atomic `stopped`
    // just makes stop() do its work once.
    bool stopping = false;

    SimConfig cfg;
    // Zero point for all recorded times. reset() leaves it alone, so times keep growing across
    // resets.
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::vector<ProjectRec> projects;
    std::vector<SubRec> subs;
    std::map<std::string, VideoRec> videos;
    // The next project, video and account numbers. They outlive reset(), which clears the records
    // they were given to.
    int next_project = 1;
    int next_video = 1;
    int next_account = 1;
    std::map<std::string, AccountRec> accounts;
    std::vector<Refusal> refused;
    SimState counters;  // the plain counters; lists are filled by state()
    // Set when the page reports the popup closed, and cleared by reset(). With
    // changelog_on_every_load the popup shows regardless of it.
    bool changelog_dismissed = false;
    std::string selfcheck_report;

    httplib::Server server;
    std::thread thread;
    // Written by the constructor before the server thread starts, so request handlers can read it
    // without the lock.
    int port = 0;
    std::atomic<bool> stopped{false};

    // Seconds since `t0` on the steady clock, so a change of the system time cannot reorder
    // submissions or end a generation early.
    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The request's account. A browser without one gets a new one in a
    // cookie that lasts a year, so each profile is one account across restarts.
    std::string account_for(const httplib::Request& req, httplib::Response& res) {
        // A missing or malformed cookie falls through to a new account below. The caller holds
        // `mu`, since both the numbering and the account map may change.
        const auto have = cookie_value(req, ACCOUNT_COOKIE);
        if (have) {
            if (const auto n = account_number(*have)) {
                // A profile may bring an account from an earlier simulator; new
                // ones are numbered past it.
                next_account = std::max(next_account, *n + 1);
                // Makes the record if there is none, for example when reset() cleared the accounts
                // but the browser still has its cookie.
                accounts[*have];
                return *have;
            }
        }
        const std::string id = "a" + std::to_string(next_account++);
        accounts[id];
        res.set_header("Set-Cookie", std::string(ACCOUNT_COOKIE) + "=" + id + "; Max-Age=31536000; Path=/; SameSite=Lax");
        return id;
    }

    // As Flow does for a profile that is not signed in: the about page shows,
    // the app sends to the sign-in page. True when that was sent.
    bool sent_to_sign_in(const httplib::Request& req, httplib::Response& res) const {
        if (!cfg.sign_in_at_entry || signed_in(req)) return false;
        // The encoded target decodes to /fx/flow, so the sign-in page can lead back to where the
        // visitor was going.
        res.set_redirect("/ServiceLogin?continue=%2Ffx%2Fflow");
        return true;
    }

    // A blocked account gets "Unusual traffic" for every Flow page; true when
    // that was sent.
    bool answered_blocked(const std::string& account, httplib::Response& res) {
        auto& a = accounts[account];
        if (!a.blocked) return false;
        // Counted twice on purpose: for this account and for the whole simulator, as snapshot()
        // reports both.
        a.blocked_loads += 1;
        counters.blocked_loads += 1;
        send_html(res, unusual_traffic_page(cfg), 429);
        return true;
    }

    // Cards of `account` (all accounts when empty) generating at `t`.
    int generating_at(const std::string& account, double t) const {
        int n = 0;
        for (const auto& r : subs) {
            if (!kind_has_card(r.kind) || (!account.empty() && r.sub.account != account)) continue;
            // A card counts from its submit time up to, but not including, its ready time. One
            // sent at 1.0 and ready at 6.0 counts at 5.9 and no longer at 6.0; a negative ready
            // time means that it never ends.
            if (r.sub.t_submit <= t && (r.sub.t_ready < 0 || t < r.sub.t_ready)) ++n;
        }
        return n;
    }

    // Most cards of `account` (all when empty) generating at one moment: each
    // card counts from its Create to the end of its generation (ready or
    // failed); a card that never ends counts from then on.
    int peak_generating(const std::string& account) const {
        // Each card becomes a +1 at its start and a -1 at its end. Walking these in time order
        // gives the number at work after each event, and the highest value is the peak.
        std::vector<std::pair<double, int>> events;
        for (const auto& r : subs) {
            if (!kind_has_card(r.kind) || (!account.empty() && r.sub.account != account)) continue;
            events.emplace_back(r.sub.t_submit, +1);
            events.emplace_back(r.sub.t_ready < 0 ? std::numeric_limits<double>::infinity() : r.sub.t_ready, -1);
        }
        // Pairs sort by time and then by the +1 or -1. Cards running 0 to 5, 2 to 7 and 5 to 10
        // give the counts 1, 2, 1, 2, 1, 0 and a peak of 2; with starts first, the instant 5 would
        // show 3. This agrees with the half-open interval in generating_at.
        std::sort(events.begin(), events.end());  // at one instant, ends (-1) before starts
        int cur = 0, peak = 0;
        for (const auto& e : events) {
            cur += e.second;
            peak = std::max(peak, cur);
        }
        return peak;
    }

    // Flow's limits on a Create of `account` at `t`: the refusal's kind and
    // toast text, or an empty kind when the Create goes through. Reaching
    // `block_after` blocks the account for good.
    std::pair<std::string, std::string> refusal_for(const std::string& account, double t) {
        // The checks run from the lasting refusal to the passing ones, and the first that applies
        // decides, so a Create gets a single reason. Apart from `blocked` nothing is recorded
        // here; the caller notes the refusal or the acceptance.
        auto& a = accounts[account];
        const auto& tx = texts_for(cfg);
        // "a1" is the first account number handed out, so this limit can block one account while
        // later ones go on working.
        const bool first_blocked =
            account == "a1" && cfg.block_first_account_after > 0 && a.accepted >= cfg.block_first_account_after;
        // The limit is the number of Creates let through: with block_after = 3, three are accepted
        // and the fourth is refused.
        if (a.blocked || first_blocked || (cfg.block_after > 0 && a.accepted >= cfg.block_after)) {
            // Stored in the account, so it stays blocked even if the configuration is relaxed
            // later; reset() clears it by dropping the accounts.
            a.blocked = true;
            return {"unusual_traffic", tx.unusual_traffic};
        }
        // The new Create is not yet in `subs`, so the comparison is with the cards already at
        // work: with a limit of 2, the third is refused while two are generating.
        if (cfg.max_concurrent_per_account > 0 && generating_at(account, t) >= cfg.max_concurrent_per_account) {
            std::string text = tx.toast_concurrent;
            // Fills in the limit on a copy, leaving the shared text with its placeholder for the
            // next refusal.
            replace_all(text, "{k}", std::to_string(cfg.max_concurrent_per_account));
            return {"concurrent", text};
        }
        // Without the `accepted` test, a first Create soon after the start would be measured
        // against the initial 0 in last_accept. With a 1000 ms minimum and the last accept at 4.0,
        // a Create at 4.6 is 600 ms later and refused. A refusal does not move last_accept, so
        // waiting is not prolonged by trying.
        if (cfg.min_submit_interval_ms > 0 && a.accepted > 0 &&
            (t - a.last_accept) * 1000.0 < cfg.min_submit_interval_ms) {
            return {"rate", tx.toast_rate};
        }
        return {};
    }

    // The pointer is good while `mu` is held and no project is added: new_project() may move the
    // vector's elements. Null means that the id is unknown, as for a page left open across a
    // reset.
    ProjectRec* find_project(const std::string& id) {
        for (auto& p : projects) {
            if (p.id == id) return &p;
        }
        return nullptr;
    }

    // The returned reference points into `projects`, so use it before another project is made.
    ProjectRec& new_project() {
        ProjectRec p;
        p.id = "p" + std::to_string(next_project++);
        p.settings = initial_settings(cfg.lang);
        projects.push_back(std::move(p));
        return projects.back();
    }

    json card_json(const SubRec& r, double t) const {
        // Times go to the page as milliseconds from `t`, so the browser's clock need not agree
        // with the server's. A generation ending at 8.0 gives 2500 when asked at 5.5 and -1000
        // when asked at 9.0.
        auto rel_ms = [t](double at) { return (at - t) * 1000.0; };
        // An appearance already past is clamped to 0, while ready_in_ms may go negative and is
        // null for a generation that does not end. has_card is sent because the reply to a Create
        // also covers kinds without a card.
        json c = {
            {"index", r.sub.card_index},
            {"prompt", r.sub.prompt},
            {"kind", r.kind},
            {"has_card", kind_has_card(r.kind)},
            {"video_id", r.sub.video_id},
            {"appear_in_ms", std::max(0.0, rel_ms(r.t_appear))},
            {"ready_in_ms", r.sub.t_ready < 0 ? json(nullptr) : json(rel_ms(r.sub.t_ready))},
            {"gone_from_ms", nullptr},
            {"gone_until_ms", nullptr},
            {"empty_poster", r.empty_poster},
        };
        // The two addresses differ only in the case of the scheme, which URLs treat as the same.
        // They are present from the start, also while the card is still generating.
        if (!r.sub.video_id.empty()) {
            const std::string path = "//127.0.0.1:" + std::to_string(port) + "/videos/" + r.sub.video_id + ".mp4";
            c["video_url"] = "http:" + path;
            c["video_url_caps"] = "HTTP:" + path;
            c["poster_url"] = base() + "/posters/" + r.sub.video_id + ".svg";
        }
        // The failure text travels with its card only, so no other page text
        // (a script's source included) ever carries it.
        if (r.kind == "fail") c["status_text"] = texts_for(cfg).failed_generation;
        if (r.kind == "failsc") c["status_text"] = texts_for(cfg).failed_short;
        if (r.kind == "vipham") c["status_text"] = texts_for(cfg).vipham;
        if (r.kind == "gone") {
            // For a card that appears at 1.0 the gap runs from 1.3 to 2.8; asked at 1.1, the page
            // gets 200 and 1700 ms.
            c["gone_from_ms"] = rel_ms(r.t_appear + GONE_AFTER_S);
            c["gone_until_ms"] = rel_ms(r.t_appear + GONE_AFTER_S + GONE_FOR_S);
        }
        return c;
    }

    // Builds the start data that flow_page receives. `p` is null on the home page, and then
    // project_id and settings are left out.
    json boot_json(const std::string& page, const ProjectRec* p) {
        const auto& t = texts_for(cfg);
        json buttons = json::array();
        if (cfg.changelog == Changelog::Known) buttons.push_back(t.changelog_known);
        if (cfg.changelog == Changelog::Fallback) {
            for (const auto& b : t.changelog_fallback) buttons.push_back(b);
        }
        // The same condition as changelog_pending(), which serves the newer page; change both
        // together.
        const bool show = cfg.changelog != Changelog::None && (cfg.changelog_on_every_load || !changelog_dismissed);
        json boot = {
            {"page", page},
            {"lang", cfg.lang},
            {"reskinned", cfg.reskinned},
            {"not_taken", cfg.setting_not_taken},
            {"texts",
             {{"new_project", t.new_project},
              {"settings", t.settings},
              {"create", t.create},
              {"generating", t.generating},
              {"label_outputs", t.label_outputs},
              {"label_model", t.label_model},
              {"label_aspect", t.label_aspect},
              {"changelog_title", t.changelog_title},
              {"changelog_path", t.changelog_path}}},
            {"changelog",
             {{"show", show},
              {"kind", changelog_name(cfg.changelog)},
              {"delay_ms", cfg.changelog_delay_ms},
              {"every_ms", cfg.changelog_every_ms},
              {"buttons", buttons}}},
            {"cards",
             {{"newest_first", cfg.cards_newest_first},
              {"index_shifts", cfg.card_index_shifts},
              {"rerender_ms", cfg.rerender_ms}}},
            {"aria_controls", cfg.combobox_aria_controls},
            {"create_disabled_when_empty", cfg.create_disabled_when_empty},
            {"options", {{"outputs", outputs_options()}, {"model", model_options()}, {"aspect", aspect_options(cfg.lang)}}},
        };
        if (p != nullptr) {
            boot["project_id"] = p->id;
            boot["settings"] = p->settings;
        }
        return boot;
    }

    // Makes a self-contained copy, so the caller can drop `mu` and read it at leisure. The lists
    // and totals are derived here from the records instead of being kept up to date on each
    // request.
    SimState snapshot() const {
        SimState s = counters;
        s.projects.clear();
        s.submissions.clear();
        s.videos.clear();
        for (const auto& r : subs) s.submissions.push_back(r.sub);
        for (const auto& p : projects) {
            ProjectState ps;
            ps.id = p.id;
            for (auto it = p.settings.begin(); it != p.settings.end(); ++it) {
                // Values must be strings, or get() throws; the setting route stores nothing else.
                ps.settings[it.key()] = it.value().get<std::string>();
            }
            ps.choices = p.choices;
            for (auto i : p.subs) ps.submissions.push_back(subs[i].sub);
            s.projects.push_back(std::move(ps));
        }
        for (const auto& [id, v] : videos) s.videos[id] = v.stats;
        // One moment for all the counts below, so the total and the per-account figures describe
        // the same instant.
        const double t = now();
        // An empty account name means all accounts together.
        s.max_generating = peak_generating("");
        s.generating = generating_at("", t);
        s.refused = refused;
        s.refusals.clear();
        for (const auto& r : refused) s.refusals[r.kind] += 1;
        s.accounts.clear();
        for (const auto& [id, a] : accounts) {
            AccountState as;
            as.id = id;
            as.accepted = a.accepted;
            as.refusals = a.refusals;
            as.generating = generating_at(id, t);
            as.max_generating = peak_generating(id);
            as.blocked = a.blocked;
            as.blocked_loads = a.blocked_loads;
            s.accounts[id] = std::move(as);
        }
        // Comes last, so the newer page finds the shared lists already filled.
        newer->fill_state(s);
        return s;
    }

    // "[stall]": holds the body until stall_ms passed or the server stops.
    bool wait_stall() {
        std::unique_lock<std::mutex> lk(mu);
        // Read once, so a configuration change during the wait does not alter a stall under way.
        const int ms = cfg.stall_ms;
        if (ms > 0) {
            // The predicate makes a spurious wake-up go back to sleep; the wait ends by time or by
            // stop().
            stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping; });
        } else {
            // With stall_ms at 0 or below the body is held until the server stops.
            stop_cv.wait(lk, [this] { return stopping; });
        }
        // True means that the time has passed and the rest of the body may go out; false tells the
        // provider to give up.
        return !stopping;
    }

    // Ids keep counting, so a page still open from before never meets a reused id.
    void reset() {
        projects.clear();
        subs.clear();
        videos.clear();
        // The configuration, the zero point of the clock and the id counters are left as they are;
        // the caller holds `mu`.
        counters = SimState{};
        changelog_dismissed = false;
        selfcheck_report.clear();
        accounts.clear();  // numbering goes on, as with ids
        refused.clear();
        newer->reset();
    }

    void count_full_download(const std::string& id, int delta) {
        // Locks by itself, so serve_video calls it after its own locked block has ended. A delta
        // of -1 takes back a count made too early.
        std::lock_guard<std::mutex> lk(mu);
        videos[id].stats.full_downloads += delta;
    }

    void serve_video(const httplib::Request& req, httplib::Response& res);
    void routes();

    // ---- what the newer page shares with the older one ----------------------
    std::unique_ptr<NewerPage> newer = std::make_unique<NewerPage>(*this);
    // Hands the newer page the same lock, so its changes and those made here exclude each other
    // and a snapshot sees both in step.
    std::mutex& mutex() { return mu; }
    const SimConfig& config() const { return cfg; }
    // Writes the refusal in two places: the per-account tally and the ordered list from which
    // snapshot() counts refusals by kind. The caller holds `mu`.
    void record_refusal(const std::string& account, const std::string& kind, const std::string& prompt,
                        double t) {
        accounts[account].refusals[kind] += 1;
        refused.push_back(Refusal{account, kind, prompt, t});
    }
    // Counts the acceptance and stores the submission in one step, so the limits in refusal_for
    // see both. It returns the position in `subs`, which stays valid until reset(), and does not
    // attach the submission to a project.
    std::size_t record_submission(const Submission& sub, const std::string& kind, double t_appear, bool empty_poster,
                                  std::size_t clip) {
        auto& acc = accounts[sub.account];
        acc.accepted += 1;
        acc.last_accept = sub.t_submit;
        SubRec r;
        r.sub = sub;
        r.kind = kind;
        r.t_appear = t_appear;
        r.clip = clip;
        r.empty_poster = empty_poster;
        subs.push_back(std::move(r));
        return subs.size() - 1;
    }
    // Takes its number from the same counter as the older page's submit route, so ids do not
    // collide. Clips are dealt in turn from 0: with 4 clips, v1 gets clip 0 and v5 gets clip 0
    // again. The choice is passed back through `clip`.
    std::string new_video(const std::string& kind, std::size_t& clip) {
        const int n = next_video++;
        const std::string id = "v" + std::to_string(n);
        clip = static_cast<std::size_t>(n - 1) % clip_count();
        videos[id] = VideoRec{kind, clip, {}, nullptr};
        return id;
    }
    // Meant for an id from new_video(). A download already running holds its own pointer to the
    // former bytes and finishes with them.
    void set_video_bytes(const std::string& id, std::shared_ptr<const std::string> bytes) {
        videos[id].bytes = std::move(bytes);
    }
    bool changelog_pending() const {
        return cfg.changelog != Changelog::None && (cfg.changelog_on_every_load || !changelog_dismissed);
    }
};

// Looks the video up under the lock, then sends without it, because a body can take long and the
// download counter locks again. The video's kind decides between an error, an odd body, the plain
// clip and one that breaks off or pauses halfway.
void FlowSim::Impl::serve_video(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::string kind;
    std::shared_ptr<const std::string> body;
    {
        std::lock_guard<std::mutex> lk(mu);
        auto it = videos.find(id);
        // Counted before the kind is looked at, so requests for a known video that answers 404 are
        // included; unknown ids have no record to count in.
        if (it != videos.end()) it->second.stats.requests += 1;
        if (it == videos.end() || it->second.kind == "404") {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        kind = it->second.kind;
        // Shares ownership of a clip made for this video, so its bytes survive a reset() in the
        // middle of sending.
        body = video_data(it->second);
    }
    // Range requests and those marked with X-Sim-Page, as a page's own player may send, leave the
    // full-download count alone.
    const bool counted = !req.has_header("Range") && !req.has_header("X-Sim-Page");
    if (kind == "empty") {
        if (counted) count_full_download(id, +1);
        res.set_content("", "video/mp4");
        return;
    }
    // Bodies that arrive whole with a success status and are still no video.
    if (kind == "html" || kind == "image" || kind == "truncated") {
        if (counted) count_full_download(id, +1);
        if (kind == "html") {
            res.set_content(not_a_video_page(), "text/html; charset=utf-8");
        } else if (kind == "image") {
            // The length is given explicitly because the image contains zero bytes, at which a
            // plain C string would end.
            res.set_content(std::string(reinterpret_cast<const char*>(POSTER_PNG), sizeof POSTER_PNG), "image/png");
        } else {
            // A stored clip of 1000 bytes goes out as 600, with a matching length.
            res.set_content(truncated_clip(*body), "video/mp4");
        }
        return;
    }
    const std::string& data = *body;
    // This comes before the halfway faults, so ranges and page requests get the whole clip even
    // for "stall" and "cut".
    if (!counted) {
        res.set_content(data, "video/mp4");  // ranges are cut by the library
        return;
    }
    const bool faulty = kind == "stall" || kind == "cut";
    // The library calls the provider again and again, with the offset reached so far, until the
    // announced size has gone out. The lambda holds `body` by value, which keeps the bytes alive
    // after this function returns.
    res.set_content_provider(
        data.size(), "video/mp4",
        [this, body, id, kind, faulty](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::string& data = *body;
            const std::size_t half = data.size() / 2;
            if (faulty && offset == half) {
                // Returning false drops the connection, so the client has half the bytes that
                // Content-Length announced. A stall that runs out its time goes on below with the
                // second half.
                if (kind == "cut" || !wait_stall()) return false;
            }
            std::size_t end = offset + std::min(length, BODY_CHUNK);
            // Makes one piece end exactly at the middle, or the test above would miss it. For
            // 100000 bytes the pieces end at 16384, 32768, 49152 and then 50000 instead of 65536.
            if (faulty && offset < half) end = std::min(end, half);
            // Counted before the last piece goes out, so a client that has the
            // whole body already sees the count.
            const bool last = end == data.size();
            if (last) count_full_download(id, +1);
            if (!sink.write(data.data() + offset, end - offset)) {
                // The last piece did not go out, so the count made just before is taken back.
                if (last) count_full_download(id, -1);
                return false;
            }
            return true;
        });
}

// Registers the handlers, which then run on the pool's threads, several at once; those that use
// the shared state lock `mu` first. They capture `this`, so the server thread must be joined
// before Impl goes away, which stop() does.
void FlowSim::Impl::routes() {
    auto& s = server;
    // The newer page answers "/" and the older page's paths itself while it is served.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return newer->pre_route(req, res) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
    });
    // The library tries patterns in the order they were added, so the newer page's routes win over
    // later ones that match the same path.
    newer->routes(s);

    // Reached when a handler throws, for example on a body that is not JSON or lacks a required
    // key. Lock guards have been unwound by then, so the next request is not held up.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        send_json(res, {{"message", what}}, 500);
    });

    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/flow/about"); });

    s.Get("/flow/about", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        // The account comes first because the block belongs to it, and the block comes before the
        // sign-in check. A new browser gets its account cookie even when the reply is a redirect.
        if (answered_blocked(account_for(req, res), res)) return;
        if (cfg.require_login && !signed_in(req)) {
            res.set_redirect("/ServiceLogin?continue=%2Fflow%2Fabout");
            return;
        }
        // Counts pages really shown; blocked and redirected requests have returned above.
        counters.about_loads += 1;
        send_html(res, about_page(cfg));
    });

    s.Get("/ServiceLogin", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        account_for(req, res);
        send_html(res, signin_page(cfg, safe_continue(req.get_param_value("continue"))));
    });
    // Shared by the sign-in form's POST and a plain GET on /sim/signin, so a browser can also be
    // signed in by opening an address.
    auto sign_in = [this](const httplib::Request& req, httplib::Response& res) {
        // Persistent, so another browser on the same profile folder is signed in too.
        res.set_header("Set-Cookie", std::string(SIGNIN_COOKIE) + "=1; Max-Age=31536000; Path=/; SameSite=Lax");
        {
            std::lock_guard<std::mutex> lk(mu);
            counters.sign_ins += 1;
            // May add a second Set-Cookie; the library's set_header appends a header instead of
            // replacing the first, so both cookies reach the browser.
            account_for(req, res);
        }
        // 303 makes the browser fetch the target with GET even after a POST.
        res.set_redirect(safe_continue(req.get_param_value("continue")), 303);
    };
    s.Post("/ServiceLogin", sign_in);
    s.Get("/sim/signin", sign_in);

    s.Get("/fx/flow", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        if (answered_blocked(account_for(req, res), res)) return;
        if (sent_to_sign_in(req, res)) return;
        // With the button, the home page is shown and a project is made when the page asks for
        // one. Without it, each load of this address starts a new project.
        if (cfg.has_new_project) {
            send_html(res, flow_page(cfg, boot_json("home", nullptr), false));
        } else {
            auto& p = new_project();
            send_html(res, flow_page(cfg, boot_json("project", &p), true));
        }
    });

    s.Get(R"(/fx/flow/project/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        if (answered_blocked(account_for(req, res), res)) return;
        if (sent_to_sign_in(req, res)) return;
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) {
            send_html(res, "<!doctype html><html><body><h1>404</h1></body></html>", 404);
            return;
        }
        send_html(res, flow_page(cfg, boot_json("project", p), true));
    });

    s.Get(R"(/flow/(changelogs|release-notes)/.*)", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        send_html(res, changelog_frame_page(cfg));
    });

    s.Get("/sim/static/selfcheck.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(selfcheck_js(), "application/javascript");
    });
    s.Get("/sim/static/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(style_css(), "text/css");
    });

    // ---- the pages' own calls -------------------------------------------
    s.Post("/sim/api/projects", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        account_for(req, res);
        send_json(res, {{"id", new_project().id}});
    });

    s.Get(R"(/sim/api/projects/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        // One moment for all cards, so their relative times fit together within a reply.
        const double t = now();
        json cards = json::array();
        for (auto i : p->subs) {
            // Submissions of kinds without a card stay in the records but are not told to the page
            // here.
            if (kind_has_card(subs[i].kind)) cards.push_back(card_json(subs[i], t));
        }
        send_json(res, {{"id", p->id}, {"settings", p->settings}, {"cards", cards}});
    });

    s.Post(R"(/sim/api/projects/([A-Za-z0-9]+)/submit)", [this](const httplib::Request& req, httplib::Response& res) {
        // Parsed before the lock is taken, so a malformed body fails without touching any state.
        const json body = json::parse(req.body);
        const std::string prompt = body.at("prompt").get<std::string>();
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        // Asked for after the project check, so a Create on an unknown project makes no new
        // account.
        const std::string account = account_for(req, res);
        const double t = now();
        // A refused Create makes no card and records no submission; the page
        // shows the toast it is given.
        if (const auto [kind, text] = refusal_for(account, t); !kind.empty()) {
            accounts[account].refusals[kind] += 1;
            refused.push_back(Refusal{account, kind, prompt, t});
            // Just the lasting block can make the page reload, and then it meets the "Unusual
            // traffic" page.
            const bool reload = kind == "unusual_traffic" && cfg.block_reloads;
            return send_json(res,
                             {{"refused", kind}, {"toast", text}, {"toast_ms", cfg.toast_ms}, {"reload", reload}});
        }
        // From here the Create is accepted. These two values feed the next refusal_for, so they
        // change in the same locked section as the check; otherwise two Creates at once could both
        // pass a limit.
        auto& acc = accounts[account];
        acc.accepted += 1;
        acc.last_accept = t;
        // Markers in the prompt choose the behaviour and may override the configured times for
        // this one card.
        const PromptBehaviour b = parse_markers(prompt);
        SubRec r;
        r.kind = b.kind;
        r.empty_poster = b.empty_poster;
        r.sub.account = account;
        r.sub.project_id = p->id;
        r.sub.card_index = p->next_card++;
        r.sub.prompt = prompt;
        r.sub.behaviour = b.kind;
        r.sub.t_submit = t;
        r.t_appear = t + b.late_ms.value_or(cfg.card_delay_ms) / 1000.0;
        const bool ends = kind_has_card(b.kind) && b.kind != "never";
        // Generation is counted from the Create, not from the card's appearance: sent at 10.0 with
        // 5000 ms, it ends at 15.0 however late the card shows. -1 stands for no end, for "never"
        // and for kinds without a card.
        r.sub.t_ready = ends ? t + b.generation_ms.value_or(cfg.generation_ms) / 1000.0 : -1;
        if (kind_has_video(b.kind)) {
            // The same counter and dealing of clips as in new_video().
            const int n = next_video++;
            r.sub.video_id = "v" + std::to_string(n);
            r.clip = static_cast<std::size_t>(n - 1) % clip_count();
            const std::string scheme = b.kind == "capsrc" ? "HTTP:" : "http:";
            r.sub.video_url = scheme + "//127.0.0.1:" + std::to_string(port) + "/videos/" + r.sub.video_id + ".mp4";
            videos[r.sub.video_id] = VideoRec{b.kind, r.clip, {}, nullptr};
        }
        // Must come before the push_back: the present size is the position that the new submission
        // is about to get.
        p->subs.push_back(subs.size());
        subs.push_back(r);
        // Uses the `t` of the Create, so appear_in_ms is the full delay even if the work above
        // took a moment.
        send_json(res, card_json(r, t));
    });

    s.Post(R"(/sim/api/projects/([A-Za-z0-9]+)/setting)", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body);
        const std::string key = body.at("key").get<std::string>();
        const std::string value = body.at("value").get<std::string>();
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        p->settings[key] = value;
        // Kept even when the value equals the current one, so the record shows what was chosen and
        // in what order.
        p->choices.emplace_back(key, value);
        send_json(res, {{"ok", true}});
    });

    s.Post("/sim/api/changelog/shown", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        counters.changelog_shown += 1;
        send_json(res, {{"ok", true}});
    });
    s.Post("/sim/api/changelog/closed", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body);
        std::lock_guard<std::mutex> lk(mu);
        // A body without "button" is recorded as an empty string, so each reported closing leaves
        // an entry.
        counters.changelog_closed_by.push_back(body.value("button", ""));
        changelog_dismissed = true;
        send_json(res, {{"ok", true}});
    });
    s.Post("/sim/api/settings/opened", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        counters.settings_opened += 1;
        send_json(res, {{"ok", true}});
    });
    s.Post("/sim/api/settings/escape", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        counters.escapes += 1;
        send_json(res, {{"ok", true}});
    });

    // ---- media ------------------------------------------------------------
    s.Get(R"(/videos/([A-Za-z0-9]+)\.mp4)",
          [this](const httplib::Request& req, httplib::Response& res) { serve_video(req, res); });

    s.Get(R"(/posters/([A-Za-z0-9]+)\.svg)", [this](const httplib::Request& req, httplib::Response& res) {
        std::size_t clip = 0;
        {
            std::lock_guard<std::mutex> lk(mu);
            auto it = videos.find(req.matches[1]);
            // An unknown id keeps clip 0 and still gets a picture rather than an error.
            if (it != videos.end()) clip = it->second.clip;
        }
        const std::string colour = detail::CLIP_COLOURS[clip % std::size(detail::CLIP_COLOURS)];
        res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\"><rect width=\"320\" "
                        "height=\"180\" fill=\"" + colour + "\"/></svg>",
                        "image/svg+xml");
    });

    // ---- control ------------------------------------------------------------
    s.Get("/sim/state", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        send_json(res, state_to_json(snapshot()));
    });
    s.Get("/sim/config", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        send_json(res, config_to_json(cfg));
    });
    s.Post("/sim/config", [this](const httplib::Request& req, httplib::Response& res) {
        json body;
        SimConfig next;
        try {
            body = json::parse(req.body);
            std::lock_guard<std::mutex> lk(mu);
            // Built from the body and the current configuration while locked, so two posts cannot
            // overwrite each other's base. If it throws, `cfg` has not been touched and the caller
            // gets a 400.
            next = config_from_json(body, cfg);
            cfg = next;
        } catch (const std::exception& e) {
            return send_json(res, {{"message", e.what()}}, 400);
        }
        // `next` is a local copy, so it can be sent after the lock is released.
        send_json(res, config_to_json(next));
    });
    s.Post("/sim/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        reset();
        send_json(res, {{"ok", true}});
    });
    s.Get("/sim/selfcheck", [this](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lk(mu);
            selfcheck_report.clear();  // a new run replaces the last report
        }
        send_html(res, selfcheck_page());
    });
    s.Post("/sim/selfcheck/report", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        selfcheck_report = req.body;
        send_json(res, {{"ok", true}});
    });
    s.Get("/sim/selfcheck/report", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        res.set_content(selfcheck_report, "text/plain; charset=utf-8");
    });
}

// Settings and routes come before binding, and binding before the thread, so the first request
// finds everything in place and a port that cannot be had is reported to the caller as an
// exception.
FlowSim::FlowSim(SimConfig config, int port) : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(config);
    // Browsers keep several connections open and stalled bodies hold a
    // worker each, so the pool is larger than the library's default.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // An idle connection gives its worker back after a second, which also keeps stop() from
    // waiting long for it.
    impl_->server.set_keep_alive_timeout(1);
    impl_->routes();
    if (const char* trace = std::getenv("FLOW_SIM_TRACE"); trace != nullptr && *trace != 0) {
        // One line per request on standard error, to follow a test's page traffic.
        impl_->server.set_logger([impl = impl_.get()](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "[flow-sim %.3f] %s %s -> %d\n", impl->now(), req.method.c_str(), req.path.c_str(),
                         res.status);
        });
    }
    if (port == 0) {
        // The system picks a free port, so several simulators can run side by side; base_url()
        // then tells which one.
        impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    } else {
        // -1 marks failure, so one test below covers both ways of binding.
        impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (impl_->port <= 0) {
        throw std::runtime_error("flow-sim: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits until the server accepts connections, so the caller can use it or stop it at once. The
    // wait ends after five seconds in any case.
    while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FlowSim::~FlowSim() { stop(); }

void FlowSim::stop() {
    // The first caller does the work; later ones, the destructor included, return at once.
    if (impl_->stopped.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        // Set under the lock so that a stall about to sleep cannot check the flag before the
        // change and then miss the wake-up.
        impl_->stopping = true;
    }
    // Must come before the join: the server thread finishes after its workers do, and a stalled
    // body without a time limit would hold its worker for good.
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FlowSim::port() const { return impl_->port; }

std::string FlowSim::base_url() const { return impl_->base(); }

// Replaces the whole configuration, for requests from now on. Cards already submitted keep the
// times worked out at their Create.
void FlowSim::set_config(SimConfig config) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->cfg = std::move(config);
}

SimConfig FlowSim::config() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->cfg;
}

SimState FlowSim::state() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->snapshot();
}

std::string FlowSim::video_bytes_for(const std::string& video_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->videos.find(video_id);
    if (it == impl_->videos.end()) return {};
    const std::string& kind = it->second.kind;
    // Kinds that do not deliver a whole clip give an empty string, as does an unknown id. "stall"
    // and "cut" give the full clip, although a plain download of them pauses or breaks off
    // halfway.
    if (kind == "404" || kind == "empty" || kind == "html" || kind == "image" || kind == "truncated") return {};
    return *video_data(it->second);
}

std::optional<std::string> FlowSim::video_bytes_for_prompt(const std::string& prompt) const {
    std::string id;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        const std::string want = trim_ascii(prompt);
        // Newest first, so a prompt sent again after a failure gives the latest attempt. White
        // space at the ends is ignored, as a page may trim what was typed.
        for (auto it = impl_->subs.rbegin(); it != impl_->subs.rend(); ++it) {
            if (it->sub.prompt == prompt || trim_ascii(it->sub.prompt) == want) {
                // If the newest match has no video, the answer is no value; older submissions of
                // the same prompt are not tried.
                if (it->sub.video_id.empty()) return std::nullopt;
                id = it->sub.video_id;
                break;
            }
        }
    }
    if (id.empty()) return std::nullopt;
    // Called after the block above has released the lock, since it locks `mu` itself. The result
    // can hold an empty string, which differs from no value: the video exists but gives no whole
    // clip.
    return video_bytes_for(id);
}

// This and the next three calls hold `mu` while the newer page works, as its data is read under
// the same lock by snapshot().
void FlowSim::set_account_settings(const std::string& account, const NewerSettings& settings) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->newer->set_account_settings(account, settings);
}

void FlowSim::set_account_balance(const std::string& account, int credits) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->newer->set_account_balance(account, credits);
}

std::string FlowSim::upscaled_bytes_for(const std::string& video_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->newer->upscaled_bytes_for(video_id);
}

std::string FlowSim::gif_bytes_for(const std::string& video_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->newer->gif_bytes_for(video_id);
}

void FlowSim::reset_state() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->reset();
}

}  // namespace clipmill::sim
