// The moment of payment, on both Flow pages: a setting that does not take
// or cannot be read back keeps Create unpressed, a budget counts on a page
// without a price line and one that cannot be kept refuses to start, a block
// on one account stops every account, a slow generation is followed and
// never sent again, a prompt with Unicode spaces is paid once and kept, a
// Create that made more results than asked has every one fetched, results
// are followed by their id and their text, a rerun looks in the project for
// what an interrupted run paid for, and a regeneration without credits ends.
// Real headless Chromium against the Flow simulator, which counts every
// accepted Create.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "flow/site_loader.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/paid_sends.hpp"
#include "runs/regeneration.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

// Every prompt of the list has an event that ends it in the latest record.
void expect_every_prompt_ended(std::size_t n) {
    static const std::set<std::string> endings = {"downloaded", "failed", "gave_up", "skipped", "stopped", "unfetched"};
    std::set<int> ended;
    for (const auto& name : endings) {
        for (const auto& e : record_events(name)) {
            if (e.value("extra", 0) == 0) ended.insert(e.value("index", 0));
        }
    }
    for (std::size_t i = 1; i <= n; ++i) EXPECT_TRUE(ended.count(static_cast<int>(i))) << "Prompt" << i << " has no end";
}

fs::path video_path(int i) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4"); }

sim::SimConfig config_of(sim::Page page, int generation_ms = 800) {
    sim::SimConfig cfg;
    cfg.page = page;
    cfg.generation_ms = generation_ms;
    return cfg;
}

std::shared_ptr<const flow::PageDescription> newer_with(const std::string& json) {
    return std::make_shared<const flow::PageDescription>(
        flow::merge_site(*flow::builtin_page("newer"), json, "test-site.json"));
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != npos ? 1 : 0;
    return n;
}

}  // namespace

// Whatever the page kind, a setting that cannot be made, or that the page
// does not take, keeps Create unpressed and stops the account; the prompts
// end the run as not sent. (The older page used to press Create with
// Flow's remembered x2.)
TEST(PaidStep, ASettingThatDoesNotTakeStopsTheAccountBeforeCreateOnEitherPage) {
    struct Case {
        const char* name;
        sim::SimConfig cfg;
    };
    std::vector<Case> cases;
    {
        auto c = config_of(sim::Page::Older);
        c.setting_not_taken = "outputs";
        cases.push_back({"older page, outputs not taken", c});
    }
    {
        auto c = config_of(sim::Page::Older);
        c.has_settings_button = false;
        cases.push_back({"older page, no settings button", c});
    }
    {
        auto c = config_of(sim::Page::Newer);
        c.newer.dead_setting = "outputs";  // a new account starts at x2
        cases.push_back({"newer page, outputs dead", c});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("paid-setting");
        sim::FlowSim flow_sim(c.cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of({"a quiet harbour", "a windy hill"}));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        EXPECT_TRUE(flow_sim.state().submissions.empty()) << "Create was pressed";
        const auto stopped = record_events("account_stopped");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0].value("reason", ""), "setting");
        EXPECT_EQ(count_lines(host.log.lines(), "Dừng tài khoản này; chưa bấm 'Tạo'."), 1u);
        expect_every_prompt_ended(2);
    }
}

// A model button that draws an icon beside the model's name (an icon font's
// ligature, "arrow_drop_down", is text in the page) still reads back.
TEST(PaidStep, AModelButtonHoldingAnIconGlyphReadsBack) {
    testkit::TempWorkDir work("paid-icon");
    auto cfg = config_of(sim::Page::Newer);
    cfg.newer.model_button_icon = true;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"a lantern by the sea", "a fox in tall grass"}));
    auto settings = testkit::headless_settings();
    settings.model_choice = "Veo 3.1 - Lite";
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto st = flow_sim.state();
    ASSERT_EQ(st.submissions.size(), 2u);
    for (const auto& s : st.accounts.at("a1").newer->sends) EXPECT_EQ(s.settings.model, "Veo 3.1 - Lite");
    EXPECT_TRUE(fs::exists(video_path(1)) && fs::exists(video_path(2)));
}

// The older page shows no price: the budget counts sends at the
// description's price of the model, and says its cap; a budget that cannot
// be kept (Flow's default model, whose price nobody knows) refuses to start
// instead of switching itself off.
TEST(PaidStep, TheBudgetCountsWithoutAPriceLineAndOneThatCannotBeKeptRefusesToStart) {
    const struct {
        const char* name;
        std::optional<std::string> model;
        long long cap;
        std::size_t sends;
        const char* line;
    } cases[] = {
        {"Veo 3 - Fast at 20 a send, cap 40", std::string("Veo 3 - Fast"), 40, 2,
         "sẽ vượt. Dừng gửi ở tài khoản này."},
        {"Flow's default model, cap 20", std::nullopt, 20, 0, "[Varrow] Không giữ được ngân sách 20 credit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("paid-budget");
        sim::FlowSim flow_sim(config_of(sim::Page::Older));
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of({"one heron", "two herons", "three herons"}));
        auto settings = testkit::headless_settings();
        settings.model_choice = c.model;
        settings.max_credits = c.cap;
        runs::bootstrap(host, settings, runs::default_driver_factory());

        EXPECT_EQ(flow_sim.state().submissions.size(), c.sends);
        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, "Ngân sách: tối đa " + std::to_string(c.cap) + " credit mỗi tài khoản."), npos);
        EXPECT_EQ(count_lines(lines, c.line), 1u) << c.line;
        const auto started = record_events("run_started");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].value("max_credits", -1), c.cap);
        for (const auto& s : record_events("submitted")) EXPECT_EQ(s.value("price", -1), 20);
        expect_every_prompt_ended(3);
    }
}

// Flow blocks one of two accounts: the other presses Create no more either.
TEST(PaidStep, ABlockOnOneAccountStopsEveryAccountsCreate) {
    testkit::TempWorkDir work("paid-block");
    // Generations long enough that neither account frees a slot before the
    // block, however late one browser starts beside the other.
    auto cfg = config_of(sim::Page::Older, 12000);
    cfg.block_first_account_after = 2;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    std::vector<std::string> texts;
    for (int i = 1; i <= 14; ++i) texts.push_back("guarded clip " + std::to_string(i));
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.profiles = {"Varrow", "Second"};
    fs::create_directories(profile_dir_for("Second"));
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto st = flow_sim.state();
    ASSERT_TRUE(st.accounts.at("a1").blocked);
    const auto& other = st.accounts.count("a2") ? st.accounts.at("a2") : st.accounts.begin()->second;
    EXPECT_FALSE(other.blocked);
    // The other account had at most its first five going when the block
    // came; it made no more after it.
    EXPECT_LE(other.accepted, 6);
    EXPECT_LT(st.submissions.size(), texts.size());
    expect_every_prompt_ended(texts.size());
}

// A generation past the slow limit is paid and under way: it is followed to
// its video, never sent again; one that never ends is left at the hard
// limit with its project in the record.
TEST(PaidStep, ASlowGenerationIsFollowedAndNeverSentAgain) {
    const struct {
        const char* name;
        const char* prompt;
        bool kept;
    } cases[] = {
        {"slow, then ready", "a slow heron [ms=7000]", true},
        {"never ready", "a heron that never lands [never]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("paid-slow");
        sim::FlowSim flow_sim(config_of(sim::Page::Older));
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().job_max = runs::Secs(2);
        host.timings_mut().job_hard_max = runs::Secs(12);
        host.list.replace_all(testkit::items_of({c.prompt}));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        EXPECT_EQ(flow_sim.state().submissions.size(), 1u) << "sent again";
        EXPECT_EQ(fs::exists(video_path(1)), c.kept);
        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, "[Varrow] Prompt1 quá 2s; vẫn theo dõi, không gửi lại."), npos);
        if (!c.kept) {
            const auto left = record_events("unfetched");
            ASSERT_EQ(left.size(), 1u);
            EXPECT_NE(left[0].value("project", "").find("/fx/flow/project/"), npos);
        }
        expect_every_prompt_ended(1);
    }
}

// No-break and other Unicode spaces in a prompt: the page may show them as
// plain spaces or keep them; either way the prompt is paid once and its
// video kept, on both pages.
TEST(PaidStep, APromptWithUnicodeSpacesIsPaidOnceAndKeptOnEitherPage) {
    for (const sim::Page page : {sim::Page::Older, sim::Page::Newer}) {
        SCOPED_TRACE(page == sim::Page::Older ? "older" : "newer");
        testkit::TempWorkDir work("paid-spaces");
        sim::FlowSim flow_sim(config_of(page));
        testkit::RunTestHost host(site_of(flow_sim));
        const std::vector<std::string> texts = {"a\xC2\xA0red fox at dawn", "an owl\xE2\x80\xAF" "at\xE3\x80\x80night"};
        host.list.replace_all(testkit::items_of(texts));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto st = flow_sim.state();
        EXPECT_EQ(st.submissions.size(), 2u);
        for (int i = 1; i <= 2; ++i) {
            ASSERT_TRUE(fs::exists(video_path(i))) << i;
            ASSERT_LT(static_cast<std::size_t>(i - 1), st.submissions.size());
            EXPECT_TRUE(testkit::read_file(video_path(i)) == flow_sim.video_bytes_for(st.submissions[i - 1].video_id))
                << "Prompt" << i << " holds another video";
        }
    }
}

// A description whose x1 is really x2 (read back as asked, priced as the
// table says): the Create makes two results, both paid. Both are fetched,
// the second as Prompt1_extra1.mp4, and the account sends no more.
TEST(PaidStep, ResultsBeyondWhatWasAskedAreAllFetchedAndTheAccountStops) {
    testkit::TempWorkDir work("paid-extra");
    sim::FlowSim flow_sim(config_of(sim::Page::Newer));
    flow::FlowSite site = site_of(flow_sim);
    site.page = newer_with(R"({"page": "newer", "roles": {"outputs_one": ["x2"]}, "prices": {"Veo 3.1 - Fast": 40}})");
    testkit::RunTestHost host(site);
    host.list.replace_all(testkit::items_of({"twin lanterns", "a second prompt"}));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
    ASSERT_EQ(sends.size(), 1u) << "the account went on sending";
    ASSERT_EQ(sends[0].video_ids.size(), 2u);
    std::set<std::string> kept = {testkit::read_file(video_path(1)),
                                  testkit::read_file(DOWNLOADS_DIR() / "Prompt1_extra1.mp4")};
    const std::set<std::string> made = {flow_sim.video_bytes_for(sends[0].video_ids[0]),
                                        flow_sim.video_bytes_for(sends[0].video_ids[1])};
    EXPECT_TRUE(kept == made) << "both paid results are kept";
    const auto stopped = record_events("account_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].value("reason", ""), "extra_results");
    EXPECT_EQ(record_events("extra_result").size(), 1u);
    expect_every_prompt_ended(2);
}

// A description whose id attribute is shared by every tile: ids name
// nothing, so the account stops at the first send that shows it, and every
// video kept is its own prompt's (a result is followed by its id and its
// text).
TEST(PaidStep, IdsSharedByEveryResultStopTheAccountAndNoPromptKeepsAnothersVideo) {
    testkit::TempWorkDir work("paid-ids");
    sim::FlowSim flow_sim(config_of(sim::Page::Newer, 1500));
    flow::FlowSite site = site_of(flow_sim);
    site.page = newer_with(R"({"page": "newer", "roles": {"tile_id_attribute": ["class"]}})");
    testkit::RunTestHost host(site);
    const std::vector<std::string> texts = {"first of three", "second of three", "third of three"};
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
    EXPECT_LE(sends.size(), 2u) << "the account went on sending";
    for (const auto& s : sends) {
        for (int i = 1; i <= 3; ++i) {
            if (s.prompt != texts[i - 1] || !fs::exists(video_path(i))) continue;
            EXPECT_TRUE(testkit::read_file(video_path(i)) == flow_sim.video_bytes_for(s.video_ids.at(0)))
                << "Prompt" << i << " holds another prompt's video";
        }
    }
    const auto stopped = record_events("account_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].value("reason", ""), "ids");
    expect_every_prompt_ended(3);
}

namespace {

// Runs a batch of `texts` and stops it (as a closed window does) once every
// prompt was sent and is generating: each is paid for, none kept.
void run_and_stop_while_generating(sim::FlowSim& flow_sim, const std::vector<std::string>& texts) {
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of(texts));
    auto run = std::async(std::launch::async, [&] {
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (flow_sim.state().submissions.size() < texts.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last result is claimed
    host.close();
    run.get();
}

}  // namespace

// A batch stopped while its prompts generate (as a closed window, Ctrl+C or
// a killed process leaves it): the rerun in the folder finds each paid
// result in its project and keeps it; nothing is paid twice, on either page.
// On the older page also: a recorded send whose project shows no result of
// it is sent again.
TEST(PaidStep, ARerunFindsWhatAnInterruptedRunPaidForInsteadOfPayingAgain) {
    for (const sim::Page page : {sim::Page::Older, sim::Page::Newer}) {
        SCOPED_TRACE(page == sim::Page::Older ? "older" : "newer");
        testkit::TempWorkDir work("paid-rerun");
        sim::FlowSim flow_sim(config_of(page, 9000));
        const std::vector<std::string> texts = {"a stopped heron", "a stopped fox", "a stopped owl"};
        run_and_stop_while_generating(flow_sim, texts);
        ASSERT_EQ(flow_sim.state().submissions.size(), texts.size());
        for (int i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(video_path(i)));
        EXPECT_EQ(runs::PaidSends(runs::paid_sends_folder()).open().size(), texts.size());

        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of(texts));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto st = flow_sim.state();
        EXPECT_EQ(st.submissions.size(), texts.size()) << "a paid prompt was sent again";
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(fs::exists(video_path(i))) << i;
            EXPECT_TRUE(testkit::read_file(video_path(i)) ==
                        flow_sim.video_bytes_for(st.submissions[static_cast<std::size_t>(i - 1)].video_id));
        }
        std::size_t found = 0;
        for (const auto& e : record_events("reconciled")) found += e.value("found", false) ? 1 : 0;
        EXPECT_EQ(found, texts.size());
        EXPECT_TRUE(runs::PaidSends(runs::paid_sends_folder()).open().empty());
        if (page == sim::Page::Newer) continue;

        // A recorded send whose project holds no result of it: sent again, once.
        runs::PaidSend lost;
        lost.index = 1;
        lost.prompt = "a prompt the page never took";
        lost.who = PROFILE_NAME;
        lost.project = site_of(flow_sim).base_url + "/fx/flow/project/" + st.projects.at(0).id;
        lost.pressed_at = "2026-12-17T10:00:00.000+00:00";
        runs::PaidSends(runs::paid_sends_folder()).pressing(lost);
        testkit::RunTestHost again(site_of(flow_sim));
        again.list.replace_all(testkit::items_of({lost.prompt}));
        fs::remove(video_path(1));
        runs::bootstrap(again, testkit::headless_settings(), runs::default_driver_factory());
        const auto after = flow_sim.state();
        ASSERT_EQ(after.submissions.size(), texts.size() + 1);
        EXPECT_EQ(after.submissions.back().prompt, lost.prompt);
        EXPECT_TRUE(fs::exists(video_path(1)));
    }
}

// A regeneration on an account without credits ends at Flow's answer
// instead of waiting and sending again for ever.
TEST(PaidStep, ARegenerationWithoutCreditsEnds) {
    testkit::TempWorkDir work("paid-regen-credits");
    auto cfg = config_of(sim::Page::Newer);
    cfg.newer.balance = 5;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    auto run = std::async(std::launch::async, [&] {
        runs::run_regeneration(host, 1, "a costly comet", testkit::headless_settings(),
                               runs::default_driver_factory());
    });
    if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        host.close();
        run.get();
        FAIL() << "the regeneration kept waiting for credits";
    }
    run.get();
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_NE(find_line(host.log.lines(), "không đủ credit"), npos);
    const auto states = host.states_of(1);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), runs::PromptState::Stopped);
}

// A regeneration asked for 1080p keeps the upscaled file when it comes and
// the paid original when it does not, as a batch does; on a page without a
// larger file it sends nothing.
TEST(PaidStep, ARegenerationKeepsThe1080pChoice) {
    struct Case {
        const char* name;
        sim::Page page;
        bool never;
        std::string quality;  // of the file kept; empty: nothing sent
    };
    const Case cases[] = {
        {"the file comes", sim::Page::Newer, false, "1080p"},
        {"the file never comes", sim::Page::Newer, true, "720p"},
        {"the older page", sim::Page::Older, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("paid-regen-1080p");
        auto cfg = config_of(c.page, 500);
        cfg.newer.upscale_ms = 1000;
        cfg.newer.upscale_never = c.never;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().upscale_wait = runs::Secs(4);
        auto settings = testkit::headless_settings();
        settings.download_1080p = true;
        runs::run_regeneration(host, 1, "a harbour at dawn", settings, runs::default_driver_factory());

        if (c.quality.empty()) {
            EXPECT_TRUE(flow_sim.state().submissions.empty());
            EXPECT_FALSE(fs::exists(video_path(1)));
            EXPECT_NE(find_line(host.log.lines(), "không có bản tải 1080p"), npos);
            continue;
        }
        const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
        ASSERT_EQ(sends.size(), 1u);
        ASSERT_EQ(sends[0].video_ids.size(), 1u);
        const std::string& vid = sends[0].video_ids[0];
        const std::string want = c.quality == "1080p" ? flow_sim.upscaled_bytes_for(vid) : flow_sim.video_bytes_for(vid);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(testkit::read_file(video_path(1)) == want) << "Prompt1 is not the " << c.quality << " file";
        const auto side = runs::read_sidecar(video_path(1));
        ASSERT_TRUE(side);
        EXPECT_EQ(side->quality, c.quality);
    }
}

// The settings pane's groups are found by the options they hold as well as
// by their labels: a page that renamed every label still gets its settings
// made, read back and paid for once, at x1 and 16:9.
TEST(PaidStep, SettingGroupsAreFoundByTheirOptionsWhenTheLabelsChanged) {
    testkit::TempWorkDir work("paid-renamed-labels");
    sim::FlowSim flow_sim(config_of(sim::Page::Newer, 500));
    flow_sim.set_account_settings("a1", sim::NewerSettings{"Video", "Ingredients", "9:16", 2, "8s", "Veo 3.1 - Fast"});
    flow::FlowSite site = site_of(flow_sim);
    // The page's own labels are nowhere in the description any more.
    site.page = newer_with(R"({"page": "newer", "roles": {"type_label": ["Kind"], "mode_label": ["Style"],
                               "aspect_label": ["Shape"], "outputs_label": ["Count"]}})");
    testkit::RunTestHost host(site);
    host.list.replace_all(testkit::items_of({"a kite over dunes"}));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].settings.outputs, 1);
    EXPECT_EQ(sends[0].settings.aspect, "16:9");
    EXPECT_EQ(sends[0].settings.mode, "Frames");
    EXPECT_TRUE(fs::exists(video_path(1)));
}

// Another realisation of the newer page, built from the same public
// description (accessible names for the controls, icon-font spans, a rich
// editor without a role, the price in the settings pane only, unlabelled
// radio groups, results as a list whose items carry no id): the built-in
// description alone makes every video once, each its own prompt's, at the
// chosen settings.
TEST(PaidStep, AnotherRealisationOfTheNewerPageNeedsNoFile) {
    testkit::TempWorkDir work("paid-restyled");
    auto cfg = config_of(sim::Page::Newer, 700);
    cfg.lang = "en";
    cfg.newer.restyled = true;
    sim::FlowSim flow_sim(cfg);
    flow_sim.set_account_settings("a1", sim::NewerSettings{"Video", "Ingredients", "9:16", 2, "8s", "Veo 3.1 - Quality"});
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"a red kite over the dunes", "a lantern in the fog", "tide pools at dawn"};
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.model_choice = "Veo 3.1 - Fast";
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
    ASSERT_EQ(sends.size(), texts.size()) << "each prompt is sent once";
    const sim::NewerSettings wanted{"Video", "Frames", "16:9", 1, "8s", "Veo 3.1 - Fast"};
    for (std::size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(sends[i].settings, wanted);
        ASSERT_EQ(sends[i].video_ids.size(), 1u);
        // Sends run side by side: each prompt's file holds the video its own send made.
        const auto it = std::find(texts.begin(), texts.end(), sends[i].prompt);
        ASSERT_NE(it, texts.end());
        const int index = static_cast<int>(it - texts.begin()) + 1;
        EXPECT_TRUE(testkit::read_file(video_path(index)) == flow_sim.video_bytes_for(sends[i].video_ids[0]))
            << "Prompt" << index << " is not its own video";
    }
    expect_every_prompt_ended(texts.size());
}

// An account with "Confirm before generating" on: the question after Create
// is answered as part of the same press, once per prompt, and every prompt
// is made once.
TEST(PaidStep, AQuestionAfterCreateIsAnsweredAsPartOfThePress) {
    testkit::TempWorkDir work("paid-confirm");
    auto cfg = config_of(sim::Page::Newer, 500);
    cfg.newer.confirm_before_generating = true;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"a paper boat on a pond", "a comet over the hills"};
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto sends = flow_sim.state().accounts.at("a1").newer->sends;
    ASSERT_EQ(sends.size(), texts.size());
    EXPECT_EQ(count_lines(host.log.lines(), "Trang hỏi lại trước khi tạo: đã xác nhận."), texts.size());
    for (int i = 1; i <= static_cast<int>(texts.size()); ++i) EXPECT_TRUE(fs::exists(video_path(i))) << i;
    expect_every_prompt_ended(texts.size());
}
