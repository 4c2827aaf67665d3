// The newer page's server over plain HTTP: where it is served, prices and
// charges, Flow's limits and the credits refusal, the media that need the
// account's cookie, the upscaled file, settings kept per account, and the
// page's controls that can be left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_util.hpp"

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;
using namespace std::chrono_literals;

// Sets only the page and a short generation time, so the remaining values are the simulator's
// defaults. The tests lean on those: the page speaks Vietnamese unless a test sets lang, and an
// account starts with 1000 credits, x2 outputs and Veo 3.1 - Fast.
SimConfig newer_config() {
    SimConfig c;
    c.page = Page::Newer;
    c.generation_ms = 200;
    return c;
}

// One account's HTTP client: every request carries its cookie, as its page would.
httplib::Client account_client(const FlowSim& sim, const std::string& account) {
    // set_default_headers replaces the whole header set of the client. A test that later adds a
    // cookie has to name flowsim_account again in the same string, or the requests lose their
    // account.
    auto cli = client_for(sim);
    cli.set_default_headers({{"Cookie", "flowsim_account=" + account}});
    return cli;
}

std::string new_project(httplib::Client& cli) { return post_json(cli, "/api/projects").at("id").get<std::string>(); }

// Gives back the reply whether the prompt was taken or turned down: an accepted one carries
// "tiles" and "balance", a refused one "refused" and "toast". Tests look for the "refused" key to
// tell them apart.
json submit(httplib::Client& cli, const std::string& project, const std::string& prompt) {
    return post_json(cli, "/api/projects/" + project + "/submit", {{"prompt", prompt}});
}

// Values travel as the text on the page's controls, so outputs goes out as "x1" although the
// settings read back hold the number 1. The reply is the account after the change, with settings,
// price, price_text and chip, which lets a test check the effect without a second request.
json set(httplib::Client& cli, const std::string& key, const std::string& value) {
    return post_json(cli, "/api/settings", {{"key", key}, {"value", value}});
}

// Gives -1 when no response came at all, a value that matches no HTTP status, so a lost connection
// fails the comparison instead of crashing on an empty result.
int status_of(httplib::Client& cli, const std::string& path) {
    auto res = cli.Get(path.c_str());
    return res ? res->status : -1;
}

// Waits until every generation of the simulator has ended.
void wait_generations(const FlowSim& sim) {
    // Polls at most 200 times 20 ms, about 4 seconds, then returns without reporting a timeout;
    // the checks after the call have to notice unfinished work. Generation times set by callers
    // must stay well below that.
    for (int i = 0; i < 200 && sim.state().generating > 0; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(30ms);
}

TEST(SimNewer, TheOlderPageStaysTheDefault) {
    // Built without a config on purpose: the test is about which page is served when nobody
    // chooses one. The 404s below show that the newer page's addresses do not exist beside the
    // older page.
    FlowSim sim;
    auto cli = account_client(sim, "a1");
    auto res = cli.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), "/flow/about");
    EXPECT_EQ(status_of(cli, "/fx/flow"), 200);
    EXPECT_EQ(status_of(cli, "/project/abc"), 404);
    EXPECT_EQ(status_of(cli, "/api/account"), 404);
    EXPECT_EQ(json::parse(get_body(cli, "/sim/config"))["page"], "older");
}

TEST(SimNewer, ServedAtTheRootWithOlderAddressesSentHome) {
    SimConfig cfg = newer_config();
    // With login required, the client's account cookie alone does not open the home page. The
    // older addresses are still sent to "/" first, and only "/" itself leads on to the sign-in
    // page.
    cfg.require_login = true;
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    for (const std::string path : {"/flow/about", "/fx/flow", "/fx/flow/project/p1"}) {
        auto res = cli.Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 302) << path;
        EXPECT_EQ(res->get_header_value("Location"), "/") << path;
    }
    auto res = cli.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    const std::string to = res->get_header_value("Location");
    // The slash in the continue parameter may arrive percent-encoded or plain. Both mean the same
    // address, so either form passes.
    EXPECT_TRUE(to == "/ServiceLogin?continue=%2F" || to == "/ServiceLogin?continue=/") << to;

    // Signing in is one more cookie. The account is repeated because this call discards the header
    // that account_client set.
    cli.set_default_headers({{"Cookie", "flowsim_account=a1; flowsim_signed_in=1"}});
    const std::string home = get_body(cli, "/");
    EXPECT_NE(home.find("<span>Dự án mới</span>"), std::string::npos);
    EXPECT_NE(home.find("<span>1.000 tín dụng</span>"), std::string::npos);

    // Each account sees its own projects only.
    const std::string p = new_project(cli);
    EXPECT_NE(get_body(cli, "/").find("href=\"/project/" + p + "\""), std::string::npos);
    auto other = account_client(sim, "a2");
    other.set_default_headers({{"Cookie", "flowsim_account=a2; flowsim_signed_in=1"}});
    EXPECT_EQ(get_body(other, "/").find(p), std::string::npos);
    // Another account's project answers 404, as if it did not exist. Media files differ: there a
    // foreign account gets 403.
    EXPECT_EQ(status_of(other, "/project/" + p), 404);
    EXPECT_EQ(status_of(cli, "/project/" + p), 200);
}

// The price is the model's price for one output times the number of outputs, and 0 for images.
// Tracing the rows: Fast 20 x 1 = 20, Quality 100 x 1 = 100, then x4 gives 400, Lite 10 x 4 = 40,
// Omni 15 x 4 = 60. Going to Image and back to Video returns to 60, so model and outputs survive
// the change of type; aspect and duration do not alter the price.
TEST(SimNewer, PriceFollowsTypeModelAndOutputsInBothLanguages) {
    struct Case {
        std::string key, value;
        int price;
        std::string en, vi;
    };
    // Applied in order on one account that starts at x2 with Veo 3.1 - Fast.
    const std::vector<Case> cases = {
        {"outputs", "x1", 20, "20 credits", "20 tín dụng"},
        {"model", "Veo 3.1 - Quality", 100, "100 credits", "100 tín dụng"},
        {"outputs", "x4", 400, "400 credits", "400 tín dụng"},
        {"model", "Veo 3.1 - Lite", 40, "40 credits", "40 tín dụng"},
        {"model", "Omni 1.1 Flash", 60, "60 credits", "60 tín dụng"},
        {"type", "Image", 0, "0 credits", "0 tín dụng"},
        {"type", "Video", 60, "60 credits", "60 tín dụng"},
        {"aspect", "9:16", 60, "60 credits", "60 tín dụng"},
        {"duration", "4s", 60, "60 credits", "60 tín dụng"},
    };
    for (const std::string lang : {"en", "vi"}) {
        SimConfig cfg = newer_config();
        cfg.lang = lang;
        FlowSim sim(cfg);
        auto cli = account_client(sim, "a1");
        json a = json::parse(get_body(cli, "/api/account"));
        EXPECT_EQ(a["price"], 40);
        EXPECT_EQ(a["chip"], "Video · 16:9 · x2 · 8s");
        for (const auto& c : cases) {
            // Each row builds on the settings left by the rows before it, so reordering or
            // inserting a row changes the expected prices after it. The last reply stays in `a`
            // for the chip check below the loop.
            a = set(cli, c.key, c.value);
            EXPECT_EQ(a["price"], c.price) << lang << " " << c.key << "=" << c.value;
            EXPECT_EQ(a["price_text"], lang == "en" ? c.en : c.vi) << lang << " " << c.key << "=" << c.value;
        }
        EXPECT_EQ(a["chip"], "Video · 9:16 · x4 · 4s");
        // An image has no length, so its chip drops the duration part, while the stored settings
        // checked below still hold "4s" and the video model.
        a = set(cli, "type", "Image");
        EXPECT_EQ(a["chip"], lang == "en" ? "Image · 9:16 · x4" : "Hình ảnh · 9:16 · x4");
        // Posted directly rather than through set, because the status of the refusal is what
        // matters. The comparison with `want` further down shows that the rejected x5 left outputs
        // at 4.
        auto res = cli.Post("/api/settings", json{{"key", "outputs"}, {"value", "x5"}}.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const auto st = sim.state();
        // ASSERT and not EXPECT, since the next check dereferences `newer`, which is empty for an
        // account without newer-page data.
        ASSERT_TRUE(st.accounts.at("a1").newer);
        const NewerSettings want{"Image", "Frames", "9:16", 4, "4s", "Omni 1.1 Flash"};
        EXPECT_EQ(st.accounts.at("a1").newer->settings, want);
    }
}

TEST(SimNewer, BalanceReadsInThePageLanguage) {
    struct Case {
        std::string lang;
        int credits;
        std::string text;
    };
    const std::vector<Case> cases = {{"en", 1000, "1,000 credits"},      {"vi", 1000, "1.000 tín dụng"},
                                     {"en", 999, "999 credits"},         {"vi", 1234567, "1.234.567 tín dụng"},
                                     {"en", 1234567, "1,234,567 credits"}, {"en", -20, "-20 credits"},
                                     {"vi", 0, "0 tín dụng"}};
    for (const auto& c : cases) {
        SimConfig cfg = newer_config();
        cfg.lang = c.lang;
        FlowSim sim(cfg);
        // The balance is set before the account has made any request, so the simulator must accept
        // an account it has not seen yet. The table covers the edges of digit grouping: 999 gets
        // no separator, 1234567 gets two, a negative number keeps its sign and zero is still
        // printed.
        sim.set_account_balance("a1", c.credits);
        auto cli = account_client(sim, "a1");
        // The surrounding span tags make this an exact match; without them "999 credits" would
        // also be found inside a longer number.
        EXPECT_NE(get_body(cli, "/").find("<span>" + c.text + "</span>"), std::string::npos) << c.text;
        EXPECT_EQ(json::parse(get_body(cli, "/api/account"))["balance_text"], c.text);
    }
}

TEST(SimNewer, OnlyASuccessfulGenerationIsChargedAndOnlyOnce) {
    FlowSim sim(newer_config());
    auto cli = account_client(sim, "a1");
    const std::string p = new_project(cli);
    // x2 with Veo 3.1 - Fast: 40 a prompt.
    const json ok = submit(cli, p, "a red fox");
    ASSERT_EQ(ok["tiles"].size(), 2u);
    EXPECT_NE(ok["tiles"][0]["tile_id"], ok["tiles"][1]["tile_id"]);
    EXPECT_EQ(ok["balance"], 1000) << "nothing is charged before the generation ends";
    // Words in square brackets steer the outcome of a prompt. The first four marked prompts end
    // without a video and cost nothing. "[404]" is different: its generation succeeds and is
    // charged, and only fetching the file goes wrong.
    submit(cli, p, "a storm [fail]");
    submit(cli, p, "a policy case [vipham]");
    submit(cli, p, "a lost one [nocard]");
    submit(cli, p, "a slow one [never]");
    submit(cli, p, "a broken file [404]");
    set(cli, "outputs", "x1");
    set(cli, "model", "Veo 3.1 - Quality");
    submit(cli, p, "a cat");
    wait_generations(sim);

    const auto st = sim.state();
    // A reference into `st`, which is itself a copy of the simulator's state, so `st` has to stay
    // alive and will not change while the checks run.
    const auto& n = *st.accounts.at("a1").newer;
    ASSERT_EQ(n.sends.size(), 7u);
    // The three lists run parallel to the sends in order of submission. Price is what a prompt
    // would cost and is recorded even when nothing is charged; a failed prompt therefore shows
    // price 40, charged 0 and no video ids.
    const std::vector<int> charged = {40, 0, 0, 0, 0, 40, 100};
    const std::vector<int> prices = {40, 40, 40, 40, 40, 40, 100};
    const std::vector<std::size_t> videos = {2, 0, 0, 0, 0, 2, 1};
    for (std::size_t i = 0; i < n.sends.size(); ++i) {
        EXPECT_EQ(n.sends[i].charged, charged[i]) << n.sends[i].prompt;
        EXPECT_EQ(n.sends[i].price, prices[i]) << n.sends[i].prompt;
        EXPECT_EQ(n.sends[i].video_ids.size(), videos[i]) << n.sends[i].prompt;
    }
    // A send keeps a copy of the settings in force when it was made: the last one has x1 and
    // Quality, while the first, checked next, still says 2 outputs after the account moved on.
    EXPECT_EQ(n.sends[6].settings, (NewerSettings{"Video", "Frames", "16:9", 1, "8s", "Veo 3.1 - Quality"}));
    EXPECT_EQ(n.sends[0].settings.outputs, 2);
    // 40 for the first prompt, 40 for "[404]" and 100 for the last make 180, which leaves 1000 -
    // 180 = 820.
    EXPECT_EQ(n.credits_charged, 180);
    EXPECT_EQ(n.balance, 820);
    // Submission.outputs: the tiles each made ("[nocard]" makes none).
    std::vector<int> outputs;
    for (const auto& s : st.submissions) outputs.push_back(s.outputs);
    EXPECT_EQ(outputs, (std::vector<int>{2, 2, 2, 0, 2, 2, 1}));
    EXPECT_EQ(st.submissions[0].video_ids, n.sends[0].video_ids);
    EXPECT_EQ(st.submissions[0].video_id, n.sends[0].video_ids[0]);
    ASSERT_EQ(st.projects.size(), 1u);
    EXPECT_EQ(st.projects[0].submissions.size(), 7u);

    // Later reads charge nothing more.
    std::this_thread::sleep_for(300ms);
    // The pause before this is longer than a whole generation of 200 ms, so a charge made a second
    // time by a timer or by reading the state would be visible here.
    EXPECT_EQ(json::parse(get_body(cli, "/api/account"))["balance"], 820);
    EXPECT_EQ(sim.state().accounts.at("a1").newer->credits_charged, 180);

    // The project's tiles in order of submission (the page puts the newest
    // first); the failure texts only in failed tiles.
    const json tiles = json::parse(get_body(cli, "/api/projects/" + p))["tiles"];
    // The sum of the tiles counted above: 2 + 2 + 2 + 0 + 2 + 2 + 1 = 11. The first prompt owns
    // tiles 0 and 1, so tile 2 is the first tile of the "[fail]" prompt.
    ASSERT_EQ(tiles.size(), 11u);
    EXPECT_EQ(tiles[2]["failed_text"], "Không thành công");
    EXPECT_EQ(tiles[2]["not_charged_text"], "Bạn chưa bị tính phí");
    EXPECT_FALSE(tiles[0].contains("failed_text"));
}

TEST(SimNewer, LimitsBlockAndCreditsRefuseWithoutATile) {
    SimConfig cfg = newer_config();
    cfg.lang = "en";
    // A minute per generation means that nothing finishes during the test, so accepted prompts
    // keep occupying their places under the limit of 2. Do not wait for generations here.
    cfg.generation_ms = 60000;
    cfg.max_concurrent_per_account = 2;
    cfg.block_after = 3;
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    const std::string p = new_project(cli);
    EXPECT_FALSE(submit(cli, p, "one").contains("refused"));
    EXPECT_FALSE(submit(cli, p, "two").contains("refused"));
    json r = submit(cli, p, "three");
    EXPECT_EQ(r["refused"], "concurrent");
    EXPECT_EQ(r["toast"], "You can only generate 2 videos at a time. Please try again later.");

    // Not enough credits for the price: refused with its own toast.
    auto poor = account_client(sim, "a2");
    // 30 credits lie between the two prices used: x2 costs 40 and is refused, x1 costs 20 and is
    // accepted.
    sim.set_account_balance("a2", 30);
    const std::string q = new_project(poor);
    r = submit(poor, q, "too dear");
    EXPECT_EQ(r["refused"], "credits");
    EXPECT_EQ(r["toast"], "You don't have enough credits to generate this.");
    set(poor, "outputs", "x1");
    EXPECT_FALSE(submit(poor, q, "within means").contains("refused"));

    auto st = sim.state();
    // Refused prompts are not recorded as sends or submissions, only counted by reason under
    // `refusals`. That leaves two submissions from a1 and one from a2, three in all.
    EXPECT_EQ(st.accounts.at("a1").newer->sends.size(), 2u);
    EXPECT_EQ(st.accounts.at("a1").refusals, (std::map<std::string, int>{{"concurrent", 1}}));
    EXPECT_EQ(st.accounts.at("a2").refusals, (std::map<std::string, int>{{"credits", 1}}));
    EXPECT_EQ(st.submissions.size(), 3u);

    // block_after: the Create after three accepted ones blocks the account,
    // whose pages then answer "Unusual traffic".
    auto third = account_client(sim, "a3");
    const std::string t = new_project(third);
    // The lambda is called on the spot to hand over a changed copy of the running config. A limit
    // of 0 means no limit; with the earlier limit of 2 the third prompt below would be refused as
    // "concurrent" before block_after could be reached.
    sim.set_config([&] {
        auto c = sim.config();
        c.max_concurrent_per_account = 0;
        return c;
    }());
    // The count towards block_after is kept per account: three prompts of a1 and a2 were accepted
    // already, yet a3 still gets its own three before the fourth is refused.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(submit(third, t, "ok " + std::to_string(i)).contains("refused"));
    EXPECT_EQ(submit(third, t, "one too many")["refused"], "unusual_traffic");
    for (const std::string& path : std::vector<std::string>{"/", "/project/" + t}) {
        auto res = third.Get(path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 429) << path;
        EXPECT_NE(res->body.find("Our systems have detected unusual traffic from your computer network."),
                  std::string::npos);
    }
    EXPECT_TRUE(sim.state().accounts.at("a3").blocked);
}

TEST(SimNewer, MediaNeedTheAccountsCookieAndTheUpscaledFileComesAfterItsTime) {
    SimConfig cfg = newer_config();
    cfg.newer.upscale_ms = 600;
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    const std::string p = new_project(cli);
    set(cli, "outputs", "x1");
    const json sent = submit(cli, p, "a red fox");
    const std::string tile = sent["tiles"][0]["tile_id"];
    const std::string video = sent["tiles"][0]["video_url"];
    // rfind with position 0 tests for a prefix. It is asserted because the next statement cuts off
    // exactly that many characters to get a path the client can request.
    ASSERT_EQ(video.rfind(sim.base_url() + "/media/", 0), 0u) << video;
    const std::string path = video.substr(sim.base_url().size());
    // The video id is known as soon as the prompt is accepted, before the generation has ended,
    // which is why the path can be checked ahead of wait_generations.
    const std::string vid = sim.state().submissions.at(0).video_id;
    EXPECT_EQ(path, "/media/" + vid + ".mp4");

    // Upscaling waits for the video.
    auto early = cli.Post(("/api/tiles/" + tile + "/upscale").c_str(), "{}", "application/json");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 409);
    wait_generations(sim);

    EXPECT_EQ(get_body(cli, path), sim.video_bytes_for(vid));
    auto stranger = account_client(sim, "a2");
    auto nobody = client_for(sim);
    for (const std::string suffix : {".mp4", ".gif"}) {
        // The file exists at this point, so 403 here is about the account, for a wrong cookie as
        // well as for none. The owner gets 404 when there is nothing to fetch.
        EXPECT_EQ(status_of(stranger, "/media/" + vid + suffix), 403) << suffix;
        EXPECT_EQ(status_of(nobody, "/media/" + vid + suffix), 403) << suffix;
    }
    const std::string gif = get_body(cli, "/media/" + vid + ".gif");
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif, sim.gif_bytes_for(vid));

    const std::string upscaled_path = "/media/" + vid + "_1080p.mp4";
    EXPECT_EQ(status_of(cli, upscaled_path), 404) << "nothing to fetch before it was asked for";
    const json up = post_json(cli, "/api/tiles/" + tile + "/upscale");
    // Upscaling takes 600 ms; asking only for more than 300 leaves room for a slow request between
    // the click and the reply.
    EXPECT_GT(up["upscale"]["ready_in_ms"].get<double>(), 300.0);
    EXPECT_EQ(up["upscale"]["url"], sim.base_url() + upscaled_path);
    EXPECT_EQ(status_of(cli, upscaled_path), 404) << "not ready yet";
    std::this_thread::sleep_for(700ms);
    const std::string big = get_body(cli, upscaled_path);
    EXPECT_EQ(big, sim.upscaled_bytes_for(vid));
    EXPECT_GT(big.size(), sim.video_bytes_for(vid).size());
    // An MP4 file opens with a four-byte box size followed by the box type "ftyp", hence the
    // offset of 4.
    EXPECT_EQ(big.substr(4, 4), "ftyp");
    EXPECT_EQ(status_of(stranger, upscaled_path), 403);

    // A second click is recorded but keeps the first one's time.
    const json again = post_json(cli, "/api/tiles/" + tile + "/upscale");
    // The time left is counted from the first click, which is over by now, so it is zero or
    // negative rather than a fresh 600.
    EXPECT_LE(again["upscale"]["ready_in_ms"].get<double>(), 0.0);
    // Copies the list. state() returns a temporary, and a reference into it would dangle after
    // this statement.
    const auto ups = sim.state().accounts.at("a1").newer->upscales;
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].tile_id, tile);
    EXPECT_EQ(ups[0].video_id, vid);
    // Only the one download that delivered the file counts; the requests answered 404 before it
    // was ready and the stranger's 403 do not.
    EXPECT_EQ(ups[0].fetches, 1);
    EXPECT_EQ(ups[1].t_ready, ups[0].t_ready);
    EXPECT_EQ(sim.state().accounts.at("a1").newer->credits_charged, 20) << "upscaling is free";

    // Told never to finish: no link time and no file.
    auto c2 = sim.config();
    // Applies to upscales asked for from here on. The same fact then appears in two forms: null in
    // the reply to the page and -1 in the recorded state.
    c2.newer.upscale_never = true;
    sim.set_config(c2);
    const json second = submit(cli, p, "a blue whale");
    wait_generations(sim);
    const std::string vid2 = sim.state().submissions.at(1).video_id;
    const json never = post_json(cli, "/api/tiles/" + second["tiles"][0]["tile_id"].get<std::string>() + "/upscale");
    EXPECT_TRUE(never["upscale"]["ready_in_ms"].is_null());
    EXPECT_EQ(sim.state().accounts.at("a1").newer->upscales.back().t_ready, -1);
    // Longer than the 600 ms an ordinary upscale takes, so the 404 after it is not merely "not
    // ready yet".
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(status_of(cli, "/media/" + vid2 + "_1080p.mp4"), 404);
}

TEST(SimNewer, SettingsArePerAccountAndCanBeGivenAhead) {
    SimConfig cfg = newer_config();
    cfg.newer.default_model = "Veo 3.1 - Lite";
    FlowSim sim(cfg);
    auto a = account_client(sim, "a1");
    set(a, "aspect", "9:16");
    set(a, "outputs", "x1");
    // A new project of the same account shows what it last used.
    const std::string p2 = new_project(a);
    const json boot = boot_of(get_body(a, "/project/" + p2));
    EXPECT_EQ(boot["settings"]["aspect"], "9:16");
    EXPECT_EQ(boot["settings"]["outputs"], 1);
    EXPECT_EQ(boot["chip"], "Video · 9:16 · x1 · 8s");
    // Another account starts at x2, 16:9 and the configured default model.
    auto b = account_client(sim, "a2");
    const json fresh = json::parse(get_body(b, "/api/account"));
    EXPECT_EQ(fresh["settings"], (json{{"type", "Video"}, {"mode", "Frames"}, {"aspect", "16:9"}, {"outputs", 2},
                                       {"duration", "8s"}, {"model", "Veo 3.1 - Lite"}}));
    // Lite costs 10 for each output, and a new account starts with two.
    EXPECT_EQ(fresh["price"], 20);

    // Given ahead through the control endpoint, as if used before.
    const json given = post_json(a, "/sim/accounts/a7",
                                 {{"settings", {{"outputs", 2}, {"aspect", "9:16"}, {"model", "Veo 3.1 - Quality"}}},
                                  {"balance", 5000}});
    // The settings and balance belong to a7 although a1's client sends the request: the account is
    // named in the address, not by the cookie. Quality at x2 gives 100 x 2 = 200.
    EXPECT_EQ(given["price"], 200);
    auto c = account_client(sim, "a7");
    const std::string home = get_body(c, "/");
    EXPECT_NE(home.find("5.000 tín dụng"), std::string::npos);
    EXPECT_EQ(boot_of(home)["settings"]["model"], "Veo 3.1 - Quality");
    auto bad = a.Post("/sim/accounts/a7", json{{"settings", {{"model", "Veo 9"}}}}.dump(), "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // Through the config endpoint: the newer block, partly given.
    const json conf = post_json(a, "/sim/config", {{"newer", {{"prices", {{"Veo 3.1 - Lite", 12}}}, {"upscale_ms", 9}}}});
    EXPECT_EQ(conf["newer"]["prices"]["Veo 3.1 - Lite"], 12);
    // Prices are merged one by one: changing Lite leaves Fast at 20. Account b's price then turns
    // to 12 x 2 = 24 without any action by b, so prices are worked out from the config in force
    // and not stored with the account.
    EXPECT_EQ(conf["newer"]["prices"]["Veo 3.1 - Fast"], 20);
    EXPECT_EQ(conf["newer"]["upscale_ms"], 9);
    EXPECT_EQ(json::parse(get_body(b, "/api/account"))["price"], 24);
    // Each entry is wrong in one place only: an unknown page, a setting that does not exist, an
    // unknown model, and a duration that is not offered. Keep it so, or a 400 no longer shows
    // which check produced it.
    for (const json& wrong : {json{{"page", "newest"}}, json{{"newer", {{"stuck_setting", "colour"}}}},
                              json{{"newer", {{"default_model", "Veo 2"}}}},
                              json{{"newer", {{"locked_durations", {{"a1", {"5s"}}}}}}}}) {
        auto res = a.Post("/sim/config", wrong.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << wrong.dump();
    }

    // reset_state forgets what accounts kept.
    sim.reset_state();
    EXPECT_EQ(json::parse(get_body(a, "/api/account"))["settings"]["outputs"], 2);
}

TEST(SimNewer, StuckAndDeadSettingsDoNotTake) {
    SimConfig cfg = newer_config();
    cfg.newer.stuck_setting = "outputs";
    cfg.newer.dead_setting = "model";
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    // Had x1 been taken, the price would be 20; 40 shows that outputs stayed at 2. The attempt is
    // not an error: the reply is the usual account data with the old value in it, for the dead
    // setting too.
    EXPECT_EQ(set(cli, "outputs", "x1")["price"], 40);
    EXPECT_EQ(set(cli, "model", "Veo 3.1 - Lite")["settings"]["model"], "Veo 3.1 - Fast");
    EXPECT_EQ(set(cli, "aspect", "9:16")["settings"]["aspect"], "9:16");
    const json boot = boot_of(get_body(cli, "/"));
    EXPECT_EQ(boot["stuck_setting"], "outputs");
    EXPECT_EQ(boot["dead_setting"], "model");
}

TEST(SimNewer, LockedDurationsAreRefusedPerAccountOrForEveryAccount) {
    using Locks = std::map<std::string, std::vector<std::string>>;
    struct Case {
        std::string what;
        Locks locks;
        // An account with nothing locked is listed with an empty list, so that the test also
        // visits it and sees that another account's lock does not reach it.
        std::map<std::string, std::vector<std::string>> want;  // by account: what its page draws locked
    };
    const std::vector<Case> cases = {
        {"one account", {{"a1", {"4s"}}}, {{"a1", {"4s"}}, {"a2", {}}}},
        {"every account", {{"*", {"4s"}}}, {{"a1", {"4s"}}, {"a2", {"4s"}}}},
        {"both, joined in radio order", {{"*", {"6s"}}, {"a1", {"6s", "4s"}}}, {{"a1", {"4s", "6s"}}, {"a2", {"6s"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig cfg = newer_config();
        cfg.newer.locked_durations = c.locks;
        FlowSim sim(cfg);
        for (const auto& [acc, locked] : c.want) {
            SCOPED_TRACE(acc);
            auto cli = account_client(sim, acc);
            // An empty vector becomes an empty JSON array, so the page data must hold the key even
            // when nothing is locked. In the joined case "6s" is given twice and before "4s", yet
            // expected once and after it.
            EXPECT_EQ(boot_of(get_body(cli, "/"))["locked_durations"], json(locked));
            for (const std::string d : {"4s", "6s"}) {
                const bool is_locked = std::find(locked.begin(), locked.end(), d) != locked.end();
                // Going back to 8s first makes a refusal visible: a locked choice leaves 8s, and
                // not whatever the previous round chose. This needs 8s to be unlocked in every row
                // of the table.
                ASSERT_EQ(set(cli, "duration", "8s")["settings"]["duration"], "8s");
                EXPECT_EQ(set(cli, "duration", d)["settings"]["duration"], is_locked ? "8s" : d);
            }
            // What a Create records is the duration in force: 6s went through
            // unless it is locked too.
            set(cli, "outputs", "x3");
            const bool six_locked = std::find(locked.begin(), locked.end(), "6s") != locked.end();
            EXPECT_EQ(submit(cli, new_project(cli), "a fox")["tiles"].size(), 3u);
            const auto sends = sim.state().accounts.at(acc).newer->sends;
            ASSERT_EQ(sends.size(), 1u);
            // The loop above ends with the attempt at 6s, so the duration in force is 6s, or 8s
            // where that attempt was refused.
            EXPECT_EQ(sends[0].settings.duration, six_locked ? "8s" : "6s");
            EXPECT_EQ(sends[0].settings.outputs, 3);
            EXPECT_EQ(sends[0].tile_ids.size(), 3u);
        }
    }

    // Through the config endpoint, and read back from it.
    FlowSim sim(newer_config());
    auto a = client_for(sim);
    const json conf = post_json(a, "/sim/config", {{"newer", {{"locked_durations", {{"*", {"4s", "8s"}}}}}}});
    EXPECT_EQ(conf["newer"]["locked_durations"], (json{{"*", {"4s", "8s"}}}));
    auto cli = account_client(sim, "a5");
    // A lock stops a duration from being chosen, not from being in force: a5 starts on 8s although
    // it is locked, and keeps it when 4s is refused. Once it has moved to 6s it cannot return to
    // 8s.
    EXPECT_EQ(set(cli, "duration", "4s")["settings"]["duration"], "8s");
    EXPECT_EQ(set(cli, "duration", "6s")["settings"]["duration"], "6s");
    EXPECT_EQ(set(cli, "duration", "8s")["settings"]["duration"], "6s");
}

TEST(SimNewer, ControlsCanBeLeftOut) {
    struct Case {
        std::string what;
        std::function<void(SimConfig&)> change;
        std::string gone;  // a piece of the project page's HTML that must be missing
    };
    const std::vector<Case> cases = {
        {"settings chip", [](SimConfig& c) { c.has_settings_button = false; }, "<i class=\"icon\">tune</i>"},
        {"model button", [](SimConfig& c) { c.newer.has_model_button = false; }, "class=\"model-button\""},
        {"price line", [](SimConfig& c) { c.newer.has_price_line = false; }, "aria-label=\"Giá\""},
        {"balance", [](SimConfig& c) { c.newer.has_balance = false; }, "aria-label=\"Tín dụng\""},
        {"submit", [](SimConfig& c) { c.create_button_kind = ButtonKind::None; }, "arrow_forward"},
    };
    FlowSim full(newer_config());
    auto fc = account_client(full, "a1");
    const std::string full_page = get_body(fc, "/project/" + new_project(fc));
    // Every fragment has to be found on the complete page first. Otherwise a misspelt fragment
    // would count as "gone" below and prove nothing.
    for (const auto& c : cases) EXPECT_NE(full_page.find(c.gone), std::string::npos) << c.what;
    EXPECT_NE(full_page.find("aria-label=\"Gửi\" disabled"), std::string::npos);
    for (const auto& c : cases) {
        SimConfig cfg = newer_config();
        c.change(cfg);
        FlowSim sim(cfg);
        auto cli = account_client(sim, "a1");
        const std::string page = get_body(cli, "/project/" + new_project(cli));
        EXPECT_EQ(page.find(c.gone), std::string::npos) << c.what;
        // The prompt box is still there, so the control was left out of a working page rather than
        // lost with the whole composer.
        EXPECT_NE(page.find("contenteditable=\"true\""), std::string::npos) << c.what;
    }
    SimConfig no_new = newer_config();
    no_new.has_new_project = false;
    FlowSim sim(no_new);
    auto cli = account_client(sim, "a1");
    EXPECT_EQ(get_body(cli, "/").find("Dự án mới"), std::string::npos);
}

TEST(SimNewer, AHealthyPageHoldsNoFailureText) {
    SimConfig cfg = newer_config();
    cfg.lang = "en";
    cfg.changelog = Changelog::Known;
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    const std::string p = new_project(cli);
    submit(cli, p, "fine");
    for (const std::string& path : std::vector<std::string>{"/", "/project/" + p}) {
        const std::string page = get_body(cli, path);
        // The search runs over the whole response, scripts and embedded data included, not just
        // visible text. A failure message placed in the page ahead of need would therefore fail
        // this test. It is case-sensitive, hence both spellings of "error".
        for (const std::string word : {"error", "Error", "try again", "Failed", "vi phạm", "not been charged"}) {
            EXPECT_EQ(page.find(word), std::string::npos) << path << ": " << word;
        }
    }
}

}  // namespace
}  // namespace clipmill::sim
