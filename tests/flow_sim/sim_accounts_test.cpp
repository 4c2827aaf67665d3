// Accounts and Flow's limits over plain HTTP: one account per cookie, refused
// Creates with their toasts, and the block after too many submissions.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim_test_util.hpp"

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

httplib::Headers as_account(const std::string& id) { return {{"Cookie", "flowsim_account=" + id}}; }

// The Set-Cookie header that hands out an account, or empty.
std::string account_cookie(const httplib::Result& res) {
    for (std::size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
        const std::string c = res->get_header_value("Set-Cookie", i);
        if (c.rfind("flowsim_account=", 0) == 0) return c;
    }
    return {};
}

// Presses Create as `account` in project `pid`; the page's answer.
json create_as(httplib::Client& cli, const std::string& account, const std::string& pid, const std::string& prompt) {
    auto res = cli.Post(("/sim/api/projects/" + pid + "/submit").c_str(), as_account(account),
                        json{{"prompt", prompt}}.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("submit failed");
    return json::parse(res->body);
}

std::string new_project(httplib::Client& cli) { return post_json(cli, "/sim/api/projects")["id"]; }

TEST(SimAccounts, EachBrowserWithoutTheCookieGetsAnAccountOfItsOwn) {
    FlowSim sim;
    auto cli = client_for(sim);

    auto first = cli.Get("/flow/about");
    ASSERT_TRUE(first);
    const std::string c1 = account_cookie(first);
    EXPECT_TRUE(contains(c1, "flowsim_account=a1;")) << c1;
    EXPECT_TRUE(contains(c1, "Max-Age=31536000")) << c1;  // a year: the profile keeps it across restarts
    EXPECT_TRUE(contains(c1, "Path=/")) << c1;

    auto second = cli.Get("/fx/flow");
    ASSERT_TRUE(second);
    EXPECT_TRUE(contains(account_cookie(second), "flowsim_account=a2;"));

    // A browser that has one keeps it, and gets no new cookie.
    auto again = cli.Get("/flow/about", as_account("a1"));
    ASSERT_TRUE(again);
    EXPECT_EQ(account_cookie(again), "");

    // An account from an earlier simulator (the profile outlived it) is taken
    // as it is, and new accounts are numbered past it.
    auto older = cli.Get("/fx/flow", as_account("a7"));
    ASSERT_TRUE(older);
    EXPECT_EQ(account_cookie(older), "");
    for (const char* junk : {"", "b1", "a0", "a1x", "7"}) {
        auto res = cli.Get("/flow/about", as_account(junk));
        ASSERT_TRUE(res);
        EXPECT_NE(account_cookie(res), "") << junk;
    }
    const auto st = sim.state();
    EXPECT_EQ(st.accounts.size(), 8u);
    EXPECT_TRUE(st.accounts.count("a7"));
    EXPECT_TRUE(st.accounts.count("a12"));
    EXPECT_FALSE(st.accounts.count("a3"));

    // The sign-in page and the page calls hand out accounts too, so a
    // browser's first request may be any of them.
    auto signin = cli.Get("/ServiceLogin?continue=%2Fflow%2Fabout");
    ASSERT_TRUE(signin);
    EXPECT_TRUE(contains(account_cookie(signin), "flowsim_account=a13;"));
    auto submit = cli.Post(("/sim/api/projects/" + new_project(cli) + "/submit").c_str(), R"({"prompt":"x"})",
                           "application/json");
    ASSERT_TRUE(submit);
    EXPECT_NE(account_cookie(submit), "");
}

// A second Create of one account right after its first, under each limit:
// refused with the toast of that limit, in the page's language; another
// account is not held back.
TEST(SimAccounts, RefusedCreatePerLimitAndLanguage) {
    struct Case {
        const char* lang;
        int max_concurrent;
        int min_interval_ms;
        int block_after;
        const char* kind;
        const char* toast;
    };
    const Case cases[] = {
        {"vi", 1, 0, 0, "concurrent", "Bạn chỉ có thể tạo 1 video cùng lúc. Vui lòng thử lại sau."},
        {"en", 1, 0, 0, "concurrent", "You can only generate 1 videos at a time. Please try again later."},
        {"vi", 0, 60000, 0, "rate", "Bạn đang tạo quá nhanh. Hãy thử lại sau giây lát."},
        {"en", 0, 60000, 0, "rate", "You're generating too quickly. Please try again in a moment."},
        {"vi", 0, 0, 1, "unusual_traffic", "Hệ thống phát hiện lưu lượng truy cập bất thường từ mạng của bạn."},
        {"en", 0, 0, 1, "unusual_traffic", "Our systems have detected unusual traffic from your computer network."},
        // Several limits at once: the block comes first, then the count, then the pace.
        {"vi", 1, 60000, 1, "unusual_traffic", "Hệ thống phát hiện lưu lượng truy cập bất thường từ mạng của bạn."},
        {"vi", 1, 60000, 0, "concurrent", "Bạn chỉ có thể tạo 1 video cùng lúc. Vui lòng thử lại sau."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.kind);
        SimConfig cfg;
        cfg.lang = c.lang;
        cfg.generation_ms = 60000;
        cfg.max_concurrent_per_account = c.max_concurrent;
        cfg.min_submit_interval_ms = c.min_interval_ms;
        cfg.block_after = c.block_after;
        cfg.toast_ms = 1500;
        FlowSim sim(cfg);
        auto cli = client_for(sim);
        const std::string pid = new_project(cli);

        // No page carries a refusal's words before a refusal.
        const std::string page = get_body(cli, "/fx/flow/project/" + pid);
        EXPECT_FALSE(contains(page, c.toast));
        EXPECT_FALSE(contains(page, "try again"));
        EXPECT_FALSE(contains(page, "thử lại"));

        const json ok = create_as(cli, "a1", pid, "first");
        EXPECT_FALSE(ok.contains("refused"));
        EXPECT_TRUE(ok["has_card"]);
        const json no = create_as(cli, "a1", pid, "second");
        EXPECT_EQ(no["refused"], c.kind);
        EXPECT_EQ(no["toast"], c.toast);
        EXPECT_EQ(no["toast_ms"], 1500);
        EXPECT_FALSE(no.contains("has_card"));
        const json other = create_as(cli, "a2", pid, "third");
        EXPECT_FALSE(other.contains("refused"));

        const auto st = sim.state();
        ASSERT_EQ(st.submissions.size(), 2u);  // the refused Create is no submission
        EXPECT_EQ(st.submissions[0].account, "a1");
        EXPECT_EQ(st.submissions[1].prompt, "third");
        EXPECT_EQ(st.submissions[1].account, "a2");
        EXPECT_EQ(st.submissions[1].card_index, 1);  // and takes no card index
        ASSERT_EQ(st.refused.size(), 1u);
        EXPECT_EQ(st.refused[0].account, "a1");
        EXPECT_EQ(st.refused[0].kind, c.kind);
        EXPECT_EQ(st.refused[0].prompt, "second");
        EXPECT_EQ(st.refusals, (std::map<std::string, int>{{c.kind, 1}}));
        const auto& a1 = st.accounts.at("a1");
        EXPECT_EQ(a1.accepted, 1);
        EXPECT_EQ(a1.refusals, (std::map<std::string, int>{{c.kind, 1}}));
        EXPECT_EQ(a1.generating, 1);
        EXPECT_EQ(a1.blocked, std::string(c.kind) == "unusual_traffic");
        EXPECT_EQ(st.accounts.at("a2").accepted, 1);
        EXPECT_TRUE(st.accounts.at("a2").refusals.empty());
        EXPECT_EQ(st.generating, 2);
        EXPECT_EQ(st.max_generating, 2);
        ASSERT_EQ(st.projects.size(), 1u);
        EXPECT_EQ(st.projects[0].submissions.size(), 2u);
    }
}

TEST(SimAccounts, LimitsLiftWhenCardsFinishAndTimePasses) {
    SimConfig cfg;
    cfg.max_concurrent_per_account = 2;
    cfg.generation_ms = 60000;
    FlowSim sim(cfg);
    auto cli = client_for(sim);
    const std::string pid = new_project(cli);

    EXPECT_FALSE(create_as(cli, "a1", pid, "quick [ms=150]").contains("refused"));
    EXPECT_FALSE(create_as(cli, "a1", pid, "slow").contains("refused"));
    EXPECT_EQ(create_as(cli, "a1", pid, "full").value("refused", ""), "concurrent");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(create_as(cli, "a1", pid, "again").contains("refused"));
    EXPECT_EQ(create_as(cli, "a1", pid, "full again").value("refused", ""), "concurrent");
    auto st = sim.state();
    EXPECT_EQ(st.accounts.at("a1").accepted, 3);
    EXPECT_EQ(st.accounts.at("a1").generating, 2);
    EXPECT_EQ(st.accounts.at("a1").max_generating, 2);
    EXPECT_EQ(st.accounts.at("a1").refusals.at("concurrent"), 2);

    // "[nocard]" prompts never generate, so they hold no place.
    cfg.max_concurrent_per_account = 1;
    cfg.generation_ms = 1000;
    sim.set_config(cfg);
    EXPECT_FALSE(create_as(cli, "a2", pid, "ghost [nocard]").contains("refused"));
    EXPECT_FALSE(create_as(cli, "a2", pid, "real").contains("refused"));

    // The pace is measured from the last accepted Create, not from a refused one.
    cfg.max_concurrent_per_account = 0;
    cfg.min_submit_interval_ms = 400;
    sim.set_config(cfg);
    EXPECT_FALSE(create_as(cli, "a3", pid, "one").contains("refused"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(create_as(cli, "a3", pid, "too soon").value("refused", ""), "rate");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(create_as(cli, "a3", pid, "in time").contains("refused"));
    EXPECT_EQ(sim.state().accounts.at("a3").refusals, (std::map<std::string, int>{{"rate", 1}}));
}

TEST(SimAccounts, BlockedAccountGetsUnusualTrafficButKeepsItsVideos) {
    SimConfig cfg;
    cfg.block_after = 2;
    cfg.generation_ms = 100;
    FlowSim sim(cfg);
    auto cli = client_for(sim);
    const std::string pid = new_project(cli);
    const std::string project_path = "/fx/flow/project/" + pid;

    EXPECT_FALSE(create_as(cli, "a1", pid, "one").contains("refused"));
    EXPECT_FALSE(create_as(cli, "a1", pid, "two").contains("refused"));
    // Reaching the count alone blocks nothing; the next Create does.
    for (const std::string& path : {std::string("/flow/about"), std::string("/fx/flow"), project_path}) {
        auto res = cli.Get(path.c_str(), as_account("a1"));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_EQ(create_as(cli, "a1", pid, "three").value("refused", ""), "unusual_traffic");

    for (const std::string& path : {std::string("/flow/about"), std::string("/fx/flow"), project_path}) {
        auto res = cli.Get(path.c_str(), as_account("a1"));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 429) << path;
        EXPECT_TRUE(contains(res->body, "<title>Unusual traffic</title>")) << res->body;
        EXPECT_TRUE(contains(res->body, "Hệ thống phát hiện lưu lượng truy cập bất thường từ mạng của bạn."));
        auto other = cli.Get(path.c_str(), as_account("a2"));
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200) << path;
    }
    // Still blocked when signed-out pages would redirect: the block comes first.
    cfg.require_login = true;
    sim.set_config(cfg);
    auto about = cli.Get("/flow/about", as_account("a1"));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->status, 429);

    // What was in flight on the open page finishes and can be downloaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto st = sim.state();
    ASSERT_EQ(st.submissions.size(), 2u);
    const json cards = json::parse(get_body(cli, "/sim/api/projects/" + pid))["cards"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_LE(cards[1]["ready_in_ms"].get<double>(), 0.0);
    for (const auto& sub : st.submissions) {
        auto res = cli.Get(("/videos/" + sub.video_id + ".mp4").c_str(), as_account("a1"));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, sim.video_bytes_for(sub.video_id));
    }
    // Every later Create is refused the same way.
    EXPECT_EQ(create_as(cli, "a1", pid, "four").value("refused", ""), "unusual_traffic");
    EXPECT_FALSE(create_as(cli, "a2", pid, "elsewhere").contains("refused"));

    st = sim.state();
    const auto& a1 = st.accounts.at("a1");
    EXPECT_TRUE(a1.blocked);
    EXPECT_EQ(a1.accepted, 2);
    EXPECT_EQ(a1.refusals, (std::map<std::string, int>{{"unusual_traffic", 2}}));
    EXPECT_EQ(a1.blocked_loads, 4);
    EXPECT_EQ(st.blocked_loads, 4);
    EXPECT_FALSE(st.accounts.at("a2").blocked);

    const json js = json::parse(get_body(cli, "/sim/state"));
    EXPECT_EQ(js["accounts"]["a1"]["blocked"], true);
    EXPECT_EQ(js["accounts"]["a1"]["refusals"]["unusual_traffic"], 2);
    EXPECT_EQ(js["refusals"]["unusual_traffic"], 2);
    EXPECT_EQ(js["refused"][0]["prompt"], "three");
    EXPECT_EQ(js["submissions"][0]["account"], "a1");

    // A reset forgets the block.
    sim.reset_state();
    cfg.require_login = false;
    sim.set_config(cfg);
    auto after = cli.Get("/flow/about", as_account("a1"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(SimAccounts, LimitsThroughTheConfigEndpoint) {
    FlowSim sim;
    auto cli = client_for(sim);
    post_json(cli, "/sim/config",
              {{"max_concurrent_per_account", 4}, {"min_submit_interval_ms", 250}, {"block_after", 9},
               {"toast_ms", 700}});
    const SimConfig cfg = sim.config();
    EXPECT_EQ(cfg.max_concurrent_per_account, 4);
    EXPECT_EQ(cfg.min_submit_interval_ms, 250);
    EXPECT_EQ(cfg.block_after, 9);
    EXPECT_EQ(cfg.toast_ms, 700);
    auto bad = cli.Post("/sim/config", R"({"block_after":"soon"})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(sim.config().block_after, 9);
}

TEST(SimAccounts, EmptyPosterMarkerTravelsWithItsCard) {
    FlowSim sim;
    auto cli = client_for(sim);
    const std::string pid = new_project(cli);
    EXPECT_TRUE(create_as(cli, "a1", pid, "plain [emptyposter] [fail]")["empty_poster"]);
    EXPECT_FALSE(create_as(cli, "a1", pid, "plain")["empty_poster"]);
    const json cards = json::parse(get_body(cli, "/sim/api/projects/" + pid))["cards"];
    EXPECT_EQ(cards[0]["kind"], "fail");  // it combines with any kind
    EXPECT_TRUE(cards[0]["empty_poster"]);
}

}  // namespace
}  // namespace clipmill::sim
