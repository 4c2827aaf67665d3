// The simulator's pages, sign-in, page calls and recorded state, over plain HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim_test_util.hpp"

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;

// Case-sensitive byte search. An empty needle is found in any text, so table rows with an empty
// field have to be handled before they get here.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(SimServer, AboutPageEntryLinkPerConfig) {
    struct Case {
        bool same_tab;
        bool link;
        const char* lang;
    };
    // Each case gets its own simulator, so neither the config nor the counters of one round reach
    // the next.
    for (const Case c : {Case{false, true, "vi"}, Case{true, true, "en"}, Case{false, false, "vi"}}) {
        SimConfig cfg;
        cfg.entry_same_tab = c.same_tab;
        cfg.entry_link = c.link;
        cfg.lang = c.lang;
        FlowSim sim(cfg);
        auto cli = client_for(sim);
        const std::string page = get_body(cli, "/flow/about");
        SCOPED_TRACE(page);
        EXPECT_TRUE(contains(page, "<html lang=\"" + std::string(c.lang) + "\""));
        // Comparing the search with c.link tests absence as well as presence: in the third case
        // link is false and the markup must be missing.
        EXPECT_EQ(contains(page, "<a class=\"entry\" href=\"/fx/flow\""), c.link);
        EXPECT_EQ(contains(page, "<span>Create with Flow</span></a>"), c.link);
        // A new tab needs a link to open it. The three cases give true, false (same tab) and false
        // (no link).
        EXPECT_EQ(contains(page, "target=\"_blank\""), c.link && !c.same_tab);
        EXPECT_EQ(sim.state().about_loads, 1);
    }
}

// Plays the browser's part by hand. The httplib client neither follows redirects nor stores
// cookies by default, so every status, Location and Set-Cookie can be read, and a request is
// signed in only if it carries the Cookie header itself.
TEST(SimServer, SignInSetsAPersistentCookie) {
    SimConfig cfg;
    cfg.require_login = true;
    FlowSim sim(cfg);
    auto cli = client_for(sim);

    auto first = cli.Get("/flow/about");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    const std::string to = first->get_header_value("Location");
    EXPECT_TRUE(contains(to, "/ServiceLogin?continue=")) << to;

    // The Location value is used directly as the request path, so this step relies on a path on
    // the same host, not a full URL.
    const std::string signin = get_body(cli, to);
    EXPECT_TRUE(contains(signin, "<button id=\"signin\" type=\"submit\">Đăng nhập</button>"));
    // The form has to carry the wanted page along, or the post could not lead back to it.
    EXPECT_TRUE(contains(signin, "value=\"/flow/about\""));

    // %2F is an encoded slash, so the field reads /flow/about once decoded.
    auto posted = cli.Post("/ServiceLogin", "continue=%2Fflow%2Fabout", "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    // 303 makes a browser fetch the next address with GET, so the form is not posted again there.
    EXPECT_EQ(posted->status, 303);
    EXPECT_EQ(posted->get_header_value("Location"), "/flow/about");
    const std::string cookie = posted->get_header_value("Set-Cookie");
    EXPECT_TRUE(contains(cookie, "flowsim_signed_in=1;")) << cookie;
    // 31536000 seconds are 365 days. With neither Max-Age nor Expires a cookie lasts only for the
    // browser session.
    EXPECT_TRUE(contains(cookie, "Max-Age=31536000")) << cookie;  // kept by the browser profile
    EXPECT_TRUE(contains(cookie, "Path=/")) << cookie;

    // Only that cookie, whole, signs in.
    for (const char* bad : {"xflowsim_signed_in=1", "flowsim_signed_in=10", "other=flowsim_signed_in=1"}) {
        // The three values have a longer name, a longer value, and the pair as another cookie's
        // value. All of them contain flowsim_signed_in=1, so a plain substring search would let
        // them in.
        auto res = cli.Get("/flow/about", {{"Cookie", bad}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 302) << bad;
    }
    // The cookie stands second here, so the header has to be split at the semicolon and the space
    // after it skipped.
    auto in = cli.Get("/flow/about", {{"Cookie", "a=b; flowsim_signed_in=1"}});
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, 200);
    EXPECT_TRUE(contains(in->body, "Create with Flow"));

    // The return address never leaves the simulator.
    auto away = cli.Get("/sim/signin?continue=%2F%2Fexample.com%2Fx");
    ASSERT_TRUE(away);
    // The decoded address is //example.com/x. It starts with a slash, yet a browser reads it as
    // another host, so a check for a leading slash would not be enough.
    EXPECT_EQ(away->get_header_value("Location"), "/flow/about");

    const auto st = sim.state();
    // Both ways in count: the form post and the GET of /sim/signin.
    EXPECT_EQ(st.sign_ins, 2);
    // Of the five requests for the about page only the one answered with 200 counts; the four
    // redirects to sign-in do not.
    EXPECT_EQ(st.about_loads, 1);
}

TEST(SimServer, FlowHomeAndProjectPages) {
    SimConfig cfg;
    FlowSim sim(cfg);
    auto cli = client_for(sim);

    const std::string home = get_body(cli, "/fx/flow");
    EXPECT_TRUE(contains(home, "<span>Dự án mới</span></button>"));
    // With "New project" on, the home page has no composer; the prompt field comes with a project.
    EXPECT_FALSE(contains(home, "<textarea"));
    EXPECT_EQ(boot_of(home)["page"], "home");

    const std::string id = post_json(cli, "/sim/api/projects")["id"];
    const std::string project = get_body(cli, "/fx/flow/project/" + id);
    EXPECT_TRUE(contains(project, "<textarea id=\"prompt\" rows=\"3\" placeholder=\"Tạo một video bằng văn bản…\">"));
    EXPECT_TRUE(contains(project, "<button id=\"create\" type=\"button\" disabled><span>Tạo</span></button>"));
    EXPECT_TRUE(contains(project, "<button id=\"settings\" type=\"button\"><span>Cài đặt</span></button>"));
    // The composer comes before the cards, so a prompt reading "Tạo" can't shadow the button.
    EXPECT_LT(project.find("id=\"create\""), project.find("id=\"cards\""));
    const json boot = boot_of(project);
    EXPECT_EQ(boot["project_id"], id);
    // Settings are kept as the strings the user picks, so this is "2" and not the number 2, which
    // would compare unequal.
    EXPECT_EQ(boot["settings"]["outputs"], "2");
    EXPECT_EQ(boot["settings"]["aspect"], "Khổ ngang (16:9)");

    // Error digests and failure tests read the page's whole text, scripts included.
    for (const char* word : {"Failed", "rror", "vi ph", "VI PH", "try again"}) {
        EXPECT_FALSE(contains(home + project, word)) << word;
    }

    // get_body throws on any status but the wanted one, so the call is itself the check and its
    // result can be dropped.
    get_body(cli, "/fx/flow/project/p999", 404);

    // Without "New project", Flow opens straight into a fresh project.
    cfg.has_new_project = false;
    cfg.create_disabled_when_empty = false;
    // Changes the config of the running simulator and leaves its state alone: the project made
    // above still counts at the end.
    sim.set_config(cfg);
    const std::string direct = get_body(cli, "/fx/flow");
    EXPECT_FALSE(contains(direct, "id=\"new-project\""));
    EXPECT_TRUE(contains(direct, "<textarea"));
    // The same button as above without the disabled attribute, since create_disabled_when_empty is
    // now off.
    EXPECT_TRUE(contains(direct, "<button id=\"create\" type=\"button\"><span>Tạo</span></button>"));
    EXPECT_NE(boot_of(direct)["project_id"], id);
    // One project came from the API call, the other from opening /fx/flow directly.
    EXPECT_EQ(sim.state().projects.size(), 2u);
}

TEST(SimServer, ButtonsAndTextsPerConfig) {
    struct Case {
        const char* lang;
        ButtonKind settings;
        bool has_settings;
        ButtonKind create;
        const char* settings_html;  // empty: no settings button
        const char* create_html;    // empty: no Create button
        const char* placeholder;
    };
    const Case cases[] = {
        {"en", ButtonKind::Text, true, ButtonKind::Text, "<span>Settings</span>", "<span>Create</span>",
         "Generate a video with text…"},
        {"vi", ButtonKind::Icon, true, ButtonKind::Icon, "<i class=\"icon\">tune</i>",
         "<i class=\"icon\">arrow_forward</i>", "Tạo một video bằng văn bản…"},
        {"vi", ButtonKind::Text, false, ButtonKind::None, "", "", "Tạo một video bằng văn bản…"},
    };
    for (const auto& c : cases) {
        SimConfig cfg;
        cfg.lang = c.lang;
        // Without the home page in between, /fx/flow shows the composer at once and no project has
        // to be created first.
        cfg.has_new_project = false;
        cfg.settings_button_kind = c.settings;
        cfg.has_settings_button = c.has_settings;
        cfg.create_button_kind = c.create;
        FlowSim sim(cfg);
        auto cli = client_for(sim);
        const std::string page = get_body(cli, "/fx/flow");
        SCOPED_TRACE(page);
        // The first character is zero just when the field has no text, so one field says both
        // whether the button must exist and what it holds.
        EXPECT_EQ(contains(page, "id=\"settings\""), *c.settings_html != 0);
        // Without this guard a case with no button would still look for the button's opening tag
        // and fail.
        if (*c.settings_html) {
            EXPECT_TRUE(contains(page, std::string("id=\"settings\" type=\"button\">") + c.settings_html));
        }
        EXPECT_EQ(contains(page, "id=\"create\""), *c.create_html != 0);
        if (*c.create_html) {
            // Create carries disabled because no prompt has been typed yet; the settings button
            // above has no such state.
            EXPECT_TRUE(contains(page, std::string("id=\"create\" type=\"button\" disabled>") + c.create_html));
        }
        EXPECT_TRUE(contains(page, std::string("placeholder=\"") + c.placeholder + "\""));
    }
}

TEST(SimServer, ChangelogOncePerConfigAndEveryLoad) {
    struct Case {
        Changelog kind;
        const char* lang;
        bool every_load;
        // A braced list of strings becomes a JSON array, so a single button is compared as an
        // array of one. No buttons has to be written json::array(), because {} would make null.
        json buttons;
    };
    const Case cases[] = {
        {Changelog::Known, "vi", false, {"Bắt đầu"}},
        {Changelog::Known, "en", true, {"Get started"}},
        {Changelog::Fallback, "vi", false, {"Để sau", "Đóng"}},
        {Changelog::Fallback, "en", false, {"Later", "Close"}},
        {Changelog::NoButtons, "vi", true, json::array()},
    };
    for (const auto& c : cases) {
        SimConfig cfg;
        cfg.changelog = c.kind;
        cfg.lang = c.lang;
        cfg.changelog_on_every_load = c.every_load;
        FlowSim sim(cfg);
        auto cli = client_for(sim);
        // The first load must announce the changelog in all five cases, whatever every_load says.
        const json before = boot_of(get_body(cli, "/fx/flow"))["changelog"];
        EXPECT_TRUE(before["show"]);
        EXPECT_EQ(before["buttons"], c.buttons);
        // No script runs in this client, so the page's two reports are posted by hand. Two loads
        // and one report leave changelog_shown at 1: serving the page does not count as showing
        // it.
        post_json(cli, "/sim/api/changelog/shown");
        post_json(cli, "/sim/api/changelog/closed", {{"button", "Đóng"}});
        const json after = boot_of(get_body(cli, "/fx/flow"))["changelog"];
        // After the reports the second load shows the changelog again only where
        // changelog_on_every_load asks for it.
        EXPECT_EQ(after["show"].get<bool>(), c.every_load);
        const auto st = sim.state();
        EXPECT_EQ(st.changelog_shown, 1);
        EXPECT_EQ(st.changelog_closed_by, std::vector<std::string>{"Đóng"});
    }
    FlowSim none;
    auto cli = client_for(none);
    EXPECT_FALSE(boot_of(get_body(cli, "/fx/flow"))["changelog"]["show"]);
}

TEST(SimServer, SubmissionsCardsAndSettingsAreRecorded) {
    SimConfig cfg;
    // A minute keeps the first prompts generating for the whole test, so their times and cards do
    // not change under the checks.
    cfg.generation_ms = 60000;
    FlowSim sim(cfg);
    auto cli = client_for(sim);
    const std::string id = post_json(cli, "/sim/api/projects")["id"];
    const std::string base = "/sim/api/projects/" + id;

    // outputs is set twice on purpose: settings must end with the last value, "3", while choices
    // keeps all three picks in order.
    post_json(cli, base + "/setting", {{"key", "outputs"}, {"value", "1"}});
    post_json(cli, base + "/setting", {{"key", "aspect"}, {"value", "Khổ dọc (9:16)"}});
    post_json(cli, base + "/setting", {{"key", "outputs"}, {"value", "3"}});

    // Outer spaces, both kinds of quote and non-ASCII letters must come back unchanged: the prompt
    // is neither trimmed nor damaged by escaping.
    const std::string quoted = "  It's a \"quoted\" cảnh  ";
    const json a = post_json(cli, base + "/submit", {{"prompt", quoted}});
    const json b = post_json(cli, base + "/submit", {{"prompt", "b [capsrc]"}});
    const json c = post_json(cli, base + "/submit", {{"prompt", "c [nocard]"}});
    const json d = post_json(cli, base + "/submit", {{"prompt", "d [fail] [late=250] [ms=40]"}});

    // Starts after the scheme, so that one tail serves the usual http: and the upper-case HTTP: of
    // [capsrc].
    const std::string host = "//127.0.0.1:" + std::to_string(sim.port()) + "/videos/";
    EXPECT_EQ(a["index"], 0);
    EXPECT_EQ(a["prompt"], quoted);
    EXPECT_EQ(a["video_url"], "http:" + host + "v1.mp4");
    // The tolerance covers the time that passes between taking the prompt and writing the answer.
    EXPECT_NEAR(a["ready_in_ms"].get<double>(), 60000, 1000);
    EXPECT_EQ(b["video_url_caps"], "HTTP:" + host + "v2.mp4");
    EXPECT_FALSE(c["has_card"]);
    EXPECT_FALSE(c.contains("video_url"));
    // The index counts prompts, not cards: the one with [nocard] took 2, so this one gets 3.
    EXPECT_EQ(d["index"], 3);
    EXPECT_FALSE(d.contains("video_url"));
    EXPECT_NEAR(d["appear_in_ms"].get<double>(), 250, 100);
    // The delay of [late] is not added to this value: 40 give or take 100 rules out 290.
    EXPECT_NEAR(d["ready_in_ms"].get<double>(), 40, 100);

    // A reload draws every card again, the prompt without a card excepted.
    const json cards = json::parse(get_body(cli, base))["cards"];
    // Four prompts less the one without a card. The failing prompt is therefore cards[2], although
    // its index is 3.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[2]["kind"], "fail");
    EXPECT_EQ(cards[2]["status_text"], "Failed Generation");
    EXPECT_FALSE(cards[0].contains("status_text"));

    // A snapshot that p below refers into, so it has to outlive p; later changes in the simulator
    // do not show in it.
    const auto st = sim.state();
    ASSERT_EQ(st.projects.size(), 1u);
    const auto& p = st.projects[0];
    EXPECT_EQ(p.settings.at("outputs"), "3");
    EXPECT_EQ(p.settings.at("aspect"), "Khổ dọc (9:16)");
    EXPECT_EQ(p.settings.at("model"), "Veo 3 - Fast");
    ASSERT_EQ(p.choices.size(), 3u);
    // The extra parentheses keep the macro from splitting the pair at its commas.
    EXPECT_EQ(p.choices[1], (std::pair<std::string, std::string>{"aspect", "Khổ dọc (9:16)"}));
    ASSERT_EQ(st.submissions.size(), 4u);
    EXPECT_EQ(st.submissions[0].prompt, quoted);
    EXPECT_EQ(st.submissions[1].video_url, "HTTP:" + host + "v2.mp4");
    EXPECT_EQ(st.submissions[2].behaviour, "nocard");
    // -1 marks a prompt that never becomes ready, here because it has no card.
    EXPECT_EQ(st.submissions[2].t_ready, -1);
    EXPECT_LE(st.submissions[0].t_submit, st.submissions[3].t_submit);
    EXPECT_EQ(p.submissions.size(), 4u);

    // Posted without post_json, which would throw on the 404 this step wants to see.
    auto unknown = cli.Post("/sim/api/projects/nope/submit", R"({"prompt":"x"})", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(sim.state().submissions.size(), 4u);
}

TEST(SimServer, GreatestNumberGeneratingAtOnce) {
    FlowSim sim;
    auto cli = client_for(sim);
    const std::string base = "/sim/api/projects/" + post_json(cli, "/sim/api/projects")["id"].get<std::string>();

    // 30 ms of work and a 120 ms pause let the first prompt end before the second starts, so the
    // greatest overlap stays at 1.
    post_json(cli, base + "/submit", {{"prompt", "one [ms=30]"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    post_json(cli, base + "/submit", {{"prompt", "two [ms=30] [fail]"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(sim.state().max_generating, 1);

    // A prompt without a card generates nothing; one that never ends counts for good.
    post_json(cli, base + "/submit", {{"prompt", "three [nocard]"}});
    post_json(cli, base + "/submit", {{"prompt", "four [never]"}});
    post_json(cli, base + "/submit", {{"prompt", "five [ms=60000]"}});
    // [never] and the one-minute prompt overlap, which makes 2; the next one-minute prompt makes
    // it 3.
    EXPECT_EQ(sim.state().max_generating, 2);
    post_json(cli, base + "/submit", {{"prompt", "six [ms=60000]"}});
    EXPECT_EQ(sim.state().max_generating, 3);

    // The reset comes while three prompts are still generating; none of them may be carried over
    // into the new count.
    sim.reset_state();
    const auto st = sim.state();
    EXPECT_EQ(st.max_generating, 0);
    EXPECT_TRUE(st.submissions.empty());
    EXPECT_TRUE(st.projects.empty());
}

TEST(SimServer, ConfigAndStateEndpoints) {
    FlowSim sim;
    auto cli = client_for(sim);
    const json set = post_json(cli, "/sim/config",
                               {{"lang", "en"}, {"changelog", "fallback"}, {"create_button_kind", "icon"},
                                {"generation_ms", 1234}, {"cards_newest_first", true}, {"card_index_shifts", true},
                                {"rerender_ms", 300}, {"block_reloads", true}});
    EXPECT_EQ(set["lang"], "en");
    const SimConfig cfg = sim.config();
    EXPECT_EQ(cfg.lang, "en");
    EXPECT_EQ(cfg.changelog, Changelog::Fallback);
    EXPECT_EQ(cfg.create_button_kind, ButtonKind::Icon);
    EXPECT_EQ(cfg.generation_ms, 1234);
    EXPECT_TRUE(cfg.cards_newest_first);
    EXPECT_TRUE(cfg.card_index_shifts);
    EXPECT_EQ(cfg.rerender_ms, 300);
    EXPECT_TRUE(cfg.block_reloads);
    EXPECT_TRUE(cfg.has_new_project);  // untouched fields keep their values

    // In order: an unknown language, an unknown name, a wrong type, an array instead of an object,
    // and broken JSON.
    for (const char* bad : {R"({"lang":"fr"})", R"({"changelog":"sometimes"})", R"({"generation_ms":"fast"})", "[1]", "{"}) {
        auto res = cli.Post("/sim/config", bad, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
    }
    // A refused body must leave the config as it was.
    EXPECT_EQ(sim.config().lang, "en");

    const std::string base = "/sim/api/projects/" + post_json(cli, "/sim/api/projects")["id"].get<std::string>();
    post_json(cli, base + "/submit", {{"prompt", "x"}});
    const json st = json::parse(get_body(cli, "/sim/state"));
    EXPECT_EQ(st["submissions"][0]["prompt"], "x");
    // The default labels follow the language. It was set to en before this project was made, hence
    // Landscape and not the Vietnamese label.
    EXPECT_EQ(st["projects"][0]["settings"]["aspect"], "Landscape (16:9)");
    post_json(cli, "/sim/reset");
    EXPECT_TRUE(json::parse(get_body(cli, "/sim/state"))["submissions"].empty());
}

}  // namespace
}  // namespace clipmill::sim
