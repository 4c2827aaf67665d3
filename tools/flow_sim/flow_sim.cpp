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
#include "sim_pages.hpp"

namespace clipmill::sim {

std::size_t clip_count() { return detail::CLIP_COUNT; }

const std::string& clip_bytes(std::size_t i) {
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
constexpr double GONE_AFTER_S = 0.3;   // "[gone]": card leaves this long after it appeared
constexpr double GONE_FOR_S = 1.5;     // and comes back after this long
constexpr std::size_t BODY_CHUNK = 16 * 1024;

struct SubRec {
    Submission sub;
    std::string kind;
    double t_appear = 0;
    std::size_t clip = 0;
};

struct ProjectRec {
    std::string id;
    json settings;
    std::vector<std::pair<std::string, std::string>> choices;
    std::vector<std::size_t> subs;  // positions in Impl::subs
    int next_card = 0;
};

struct VideoRec {
    std::string kind;
    std::size_t clip = 0;
    VideoStats stats;
};

std::string trim_ascii(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool signed_in(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string want = std::string(SIGNIN_COOKIE) + "=1";
    std::size_t at = 0;
    while ((at = cookies.find(want, at)) != std::string::npos) {
        const bool starts = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
        const std::size_t end = at + want.size();
        const bool ends = end == cookies.size() || cookies[end] == ';';
        if (starts && ends) return true;
        at = end;
    }
    return false;
}

// Only a path on this server may be the target after sign-in.
std::string safe_continue(const std::string& c) {
    if (c.size() >= 1 && c[0] == '/' && (c.size() < 2 || (c[1] != '/' && c[1] != '\\'))) return c;
    return "/flow/about";
}

void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

void send_html(httplib::Response& res, const std::string& html, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

struct FlowSim::Impl {
    mutable std::mutex mu;
    std::condition_variable stop_cv;
    bool stopping = false;

    SimConfig cfg;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::vector<ProjectRec> projects;
    std::vector<SubRec> subs;
    std::map<std::string, VideoRec> videos;
    int next_project = 1;
    int next_video = 1;
    SimState counters;  // the plain counters; lists are filled by state()
    bool changelog_dismissed = false;
    std::string selfcheck_report;

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopped{false};

    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    ProjectRec* find_project(const std::string& id) {
        for (auto& p : projects) {
            if (p.id == id) return &p;
        }
        return nullptr;
    }

    ProjectRec& new_project() {
        ProjectRec p;
        p.id = "p" + std::to_string(next_project++);
        p.settings = initial_settings(cfg.lang);
        projects.push_back(std::move(p));
        return projects.back();
    }

    json card_json(const SubRec& r, double t) const {
        auto rel_ms = [t](double at) { return (at - t) * 1000.0; };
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
        };
        if (!r.sub.video_id.empty()) {
            const std::string path = "//127.0.0.1:" + std::to_string(port) + "/videos/" + r.sub.video_id + ".mp4";
            c["video_url"] = "http:" + path;
            c["video_url_caps"] = "HTTP:" + path;
            c["poster_url"] = base() + "/posters/" + r.sub.video_id + ".svg";
        }
        // The failure text travels with its card only, so no other page text
        // (a script's source included) ever carries it.
        if (r.kind == "fail") c["status_text"] = "Failed Generation";
        if (r.kind == "failsc") c["status_text"] = "Failed";
        if (r.kind == "vipham") c["status_text"] = texts_for(cfg.lang).vipham;
        if (r.kind == "gone") {
            c["gone_from_ms"] = rel_ms(r.t_appear + GONE_AFTER_S);
            c["gone_until_ms"] = rel_ms(r.t_appear + GONE_AFTER_S + GONE_FOR_S);
        }
        return c;
    }

    json boot_json(const std::string& page, const ProjectRec* p) {
        const auto& t = texts_for(cfg.lang);
        json buttons = json::array();
        if (cfg.changelog == Changelog::Known) buttons.push_back(t.changelog_known);
        if (cfg.changelog == Changelog::Fallback) {
            for (const auto& b : t.changelog_fallback) buttons.push_back(b);
        }
        const bool show = cfg.changelog != Changelog::None && (cfg.changelog_on_every_load || !changelog_dismissed);
        json boot = {
            {"page", page},
            {"lang", cfg.lang},
            {"texts",
             {{"new_project", t.new_project},
              {"settings", t.settings},
              {"create", t.create},
              {"generating", t.generating},
              {"label_outputs", t.label_outputs},
              {"label_model", t.label_model},
              {"label_aspect", t.label_aspect},
              {"changelog_title", t.changelog_title}}},
            {"changelog",
             {{"show", show},
              {"kind", changelog_name(cfg.changelog)},
              {"delay_ms", cfg.changelog_delay_ms},
              {"every_ms", cfg.changelog_every_ms},
              {"buttons", buttons}}},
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
                ps.settings[it.key()] = it.value().get<std::string>();
            }
            ps.choices = p.choices;
            for (auto i : p.subs) ps.submissions.push_back(subs[i].sub);
            s.projects.push_back(std::move(ps));
        }
        for (const auto& [id, v] : videos) s.videos[id] = v.stats;
        // Cards generating at once: each card counts from its Create to the
        // end of its generation (ready or failed); a card that never ends
        // counts from then on.
        std::vector<std::pair<double, int>> events;
        for (const auto& r : subs) {
            if (!kind_has_card(r.kind)) continue;
            events.emplace_back(r.sub.t_submit, +1);
            events.emplace_back(r.sub.t_ready < 0 ? std::numeric_limits<double>::infinity() : r.sub.t_ready, -1);
        }
        std::sort(events.begin(), events.end());  // at one instant, ends (-1) before starts
        int cur = 0;
        for (const auto& e : events) {
            cur += e.second;
            s.max_generating = std::max(s.max_generating, cur);
        }
        return s;
    }

    // "[stall]": holds the body until stall_ms passed or the server stops.
    bool wait_stall() {
        std::unique_lock<std::mutex> lk(mu);
        const int ms = cfg.stall_ms;
        if (ms > 0) {
            stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping; });
        } else {
            stop_cv.wait(lk, [this] { return stopping; });
        }
        return !stopping;
    }

    // Ids keep counting, so a page still open from before never meets a reused id.
    void reset() {
        projects.clear();
        subs.clear();
        videos.clear();
        counters = SimState{};
        changelog_dismissed = false;
        selfcheck_report.clear();
    }

    void count_full_download(const std::string& id, int delta) {
        std::lock_guard<std::mutex> lk(mu);
        videos[id].stats.full_downloads += delta;
    }

    void serve_video(const httplib::Request& req, httplib::Response& res);
    void routes();
};

void FlowSim::Impl::serve_video(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::string kind;
    std::size_t clip = 0;
    {
        std::lock_guard<std::mutex> lk(mu);
        auto it = videos.find(id);
        if (it != videos.end()) it->second.stats.requests += 1;
        if (it == videos.end() || it->second.kind == "404") {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        kind = it->second.kind;
        clip = it->second.clip;
    }
    const bool counted = !req.has_header("Range") && !req.has_header("X-Sim-Page");
    if (kind == "empty") {
        if (counted) count_full_download(id, +1);
        res.set_content("", "video/mp4");
        return;
    }
    const std::string& data = clip_bytes(clip);
    if (!counted) {
        res.set_content(data, "video/mp4");  // ranges are cut by the library
        return;
    }
    const bool faulty = kind == "stall" || kind == "cut";
    res.set_content_provider(
        data.size(), "video/mp4",
        [this, &data, id, kind, faulty](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t half = data.size() / 2;
            if (faulty && offset == half) {
                if (kind == "cut" || !wait_stall()) return false;
            }
            std::size_t end = offset + std::min(length, BODY_CHUNK);
            if (faulty && offset < half) end = std::min(end, half);
            // Counted before the last piece goes out, so a client that has the
            // whole body already sees the count.
            const bool last = end == data.size();
            if (last) count_full_download(id, +1);
            if (!sink.write(data.data() + offset, end - offset)) {
                if (last) count_full_download(id, -1);
                return false;
            }
            return true;
        });
}

void FlowSim::Impl::routes() {
    auto& s = server;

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
        if (cfg.require_login && !signed_in(req)) {
            res.set_redirect("/ServiceLogin?continue=%2Fflow%2Fabout");
            return;
        }
        counters.about_loads += 1;
        send_html(res, about_page(cfg));
    });

    s.Get("/ServiceLogin", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        send_html(res, signin_page(cfg, safe_continue(req.get_param_value("continue"))));
    });
    auto sign_in = [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lk(mu);
            counters.sign_ins += 1;
        }
        // Persistent, so another browser on the same profile folder is signed in too.
        res.set_header("Set-Cookie", std::string(SIGNIN_COOKIE) + "=1; Max-Age=31536000; Path=/; SameSite=Lax");
        res.set_redirect(safe_continue(req.get_param_value("continue")), 303);
    };
    s.Post("/ServiceLogin", sign_in);
    s.Get("/sim/signin", sign_in);

    s.Get("/fx/flow", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        if (cfg.has_new_project) {
            send_html(res, flow_page(cfg, boot_json("home", nullptr), false));
        } else {
            auto& p = new_project();
            send_html(res, flow_page(cfg, boot_json("project", &p), true));
        }
    });

    s.Get(R"(/fx/flow/project/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) {
            send_html(res, "<!doctype html><html><body><h1>404</h1></body></html>", 404);
            return;
        }
        send_html(res, flow_page(cfg, boot_json("project", p), true));
    });

    s.Get(R"(/flow/changelogs/.*)", [this](const httplib::Request&, httplib::Response& res) {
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
    s.Post("/sim/api/projects", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        send_json(res, {{"id", new_project().id}});
    });

    s.Get(R"(/sim/api/projects/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        const double t = now();
        json cards = json::array();
        for (auto i : p->subs) {
            if (kind_has_card(subs[i].kind)) cards.push_back(card_json(subs[i], t));
        }
        send_json(res, {{"id", p->id}, {"settings", p->settings}, {"cards", cards}});
    });

    s.Post(R"(/sim/api/projects/([A-Za-z0-9]+)/submit)", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body);
        const std::string prompt = body.at("prompt").get<std::string>();
        std::lock_guard<std::mutex> lk(mu);
        auto* p = find_project(req.matches[1]);
        if (p == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        const PromptBehaviour b = parse_markers(prompt);
        const double t = now();
        SubRec r;
        r.kind = b.kind;
        r.sub.project_id = p->id;
        r.sub.card_index = p->next_card++;
        r.sub.prompt = prompt;
        r.sub.behaviour = b.kind;
        r.sub.t_submit = t;
        r.t_appear = t + b.late_ms.value_or(cfg.card_delay_ms) / 1000.0;
        const bool ends = kind_has_card(b.kind) && b.kind != "never";
        r.sub.t_ready = ends ? t + b.generation_ms.value_or(cfg.generation_ms) / 1000.0 : -1;
        if (kind_has_video(b.kind)) {
            const int n = next_video++;
            r.sub.video_id = "v" + std::to_string(n);
            r.clip = static_cast<std::size_t>(n - 1) % clip_count();
            const std::string scheme = b.kind == "capsrc" ? "HTTP:" : "http:";
            r.sub.video_url = scheme + "//127.0.0.1:" + std::to_string(port) + "/videos/" + r.sub.video_id + ".mp4";
            videos[r.sub.video_id] = VideoRec{b.kind, r.clip, {}};
        }
        p->subs.push_back(subs.size());
        subs.push_back(r);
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
            next = config_from_json(body, cfg);
            cfg = next;
        } catch (const std::exception& e) {
            return send_json(res, {{"message", e.what()}}, 400);
        }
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

FlowSim::FlowSim(SimConfig config, int port) : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(config);
    // Browsers keep several connections open and stalled bodies hold a
    // worker each, so the pool is larger than the library's default.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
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
        impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    } else {
        impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (impl_->port <= 0) {
        throw std::runtime_error("flow-sim: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FlowSim::~FlowSim() { stop(); }

void FlowSim::stop() {
    if (impl_->stopped.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FlowSim::port() const { return impl_->port; }

std::string FlowSim::base_url() const { return impl_->base(); }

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
    if (it == impl_->videos.end() || it->second.kind == "404" || it->second.kind == "empty") return {};
    return clip_bytes(it->second.clip);
}

std::optional<std::string> FlowSim::video_bytes_for_prompt(const std::string& prompt) const {
    std::string id;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        const std::string want = trim_ascii(prompt);
        for (auto it = impl_->subs.rbegin(); it != impl_->subs.rend(); ++it) {
            if (it->sub.prompt == prompt || trim_ascii(it->sub.prompt) == want) {
                if (it->sub.video_id.empty()) return std::nullopt;
                id = it->sub.video_id;
                break;
            }
        }
    }
    if (id.empty()) return std::nullopt;
    return video_bytes_for(id);
}

void FlowSim::reset_state() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->reset();
}

}  // namespace clipmill::sim
