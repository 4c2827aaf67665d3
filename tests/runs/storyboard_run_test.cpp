// A storyboard on Flow's pages: each row's own settings are made on the page
// before its Create (read first, changed only where the page holds another
// value), a row of several videos is one submission whose results are each
// kept under the row's name, each paid once at the price its settings cost,
// a row the page cannot make fails alone, and a row that a stop left half
// made sends only the videos it lacks. Real headless Chromium against the
// Flow simulator, which records every submission with the settings in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/paths.hpp"
#include "flow/site_loader.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/row_plan.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

sim::SimConfig newer_config(int generation_ms = 800) {
    sim::SimConfig cfg;
    cfg.page = sim::Page::Newer;
    cfg.generation_ms = generation_ms;
    return cfg;
}

std::vector<PromptItem> rows_of(const fs::path& file, const flow::FlowSite& site) {
    return runs::load_prompt_rows(file, site.pages());
}

const sim::NewerSend* send_of(const sim::SimState& st, const std::string& prompt) {
    for (const auto& [id, acc] : st.accounts) {
        if (!acc.newer) continue;
        for (const auto& s : acc.newer->sends) {
            if (s.prompt == prompt) return &s;
        }
    }
    return nullptr;
}

int sends_of(const sim::SimState& st, const std::string& prompt) {
    int n = 0;
    for (const auto& [id, acc] : st.accounts) {
        if (!acc.newer) continue;
        for (const auto& s : acc.newer->sends) n += s.prompt == prompt ? 1 : 0;
    }
    return n;
}

}  // namespace

// Six shots mixing models, aspects, one and two videos, 4 s, 6 s and 8 s, and
// names: every file lands under its row's name, made with the settings the
// simulator recorded for its send, each row sent once at the price of its
// settings. (Before rows had settings, every send used the batch's.)
TEST(StoryboardRun, EachRowIsMadeWithItsOwnSettingsAndKeptUnderItsName) {
    testkit::TempWorkDir work("storyboard-run");
    sim::FlowSim flow_sim(newer_config());
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots.csv",
               "name;prompt;model;aspect;outputs;duration\r\n"
               "intro;\"a quiet harbour\r\nat dawn\";Veo 3.1 - Lite;16:9;1;8\r\n"
               ";a windy hill;;9:16;2;4\r\n"
               "fox;a fox in tall grass;veo 3.1 quality;;1;\r\n"
               ";a red kite;;;;6\r\n"
               "pair;two lanterns;Veo 3.1 - Fast;khổ dọc;x2;8s\r\n"
               ";a calm lake;;;;\r\n");
    const auto items = rows_of("shots.csv", host.site());
    ASSERT_EQ(items.size(), 6u);
    host.list.replace_all(items);
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    struct Want {
        std::string prompt;
        std::vector<std::string> files;
        std::string model, aspect, duration;
        int outputs, price;
    };
    const std::vector<Want> wants = {
        {"a quiet harbour at dawn", {"intro.mp4"}, "Veo 3.1 - Lite", "16:9", "8s", 1, 10},
        {"a windy hill", {"Prompt2.mp4", "Prompt2_2.mp4"}, "Veo 3.1 - Fast", "9:16", "4s", 2, 40},
        {"a fox in tall grass", {"fox.mp4"}, "Veo 3.1 - Quality", "16:9", "8s", 1, 100},
        {"a red kite", {"Prompt4.mp4"}, "Veo 3.1 - Fast", "16:9", "6s", 1, 20},
        {"two lanterns", {"pair.mp4", "pair_2.mp4"}, "Veo 3.1 - Fast", "9:16", "8s", 2, 40},
        {"a calm lake", {"Prompt6.mp4"}, "Veo 3.1 - Fast", "16:9", "8s", 1, 20},
    };
    const auto st = flow_sim.state();
    int charged = 0;
    for (const auto& [id, acc] : st.accounts) charged += acc.newer ? acc.newer->credits_charged : 0;
    EXPECT_EQ(charged, 230);
    for (const Want& w : wants) {
        SCOPED_TRACE(w.prompt);
        EXPECT_EQ(sends_of(st, w.prompt), 1);
        const sim::NewerSend* s = send_of(st, w.prompt);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->settings.model, w.model);
        EXPECT_EQ(s->settings.aspect, w.aspect);
        EXPECT_EQ(s->settings.duration, w.duration);
        EXPECT_EQ(s->settings.outputs, w.outputs);
        EXPECT_EQ(s->price, w.price);
        ASSERT_EQ(s->video_ids.size(), w.files.size());
        for (std::size_t k = 0; k < w.files.size(); ++k) {
            const fs::path file = DOWNLOADS_DIR() / w.files[k];
            ASSERT_TRUE(fs::exists(file)) << w.files[k];
            const auto side = runs::read_sidecar(u8string(file));
            ASSERT_TRUE(side.has_value());
            EXPECT_EQ(side->prompt, w.prompt);
            // Each output is its own result of that one send.
            EXPECT_NE(side->media_url.find(s->video_ids[k]), std::string::npos) << side->media_url;
            if (w.outputs > 1) {
                EXPECT_EQ(side->output, static_cast<int>(k) + 1);
                EXPECT_EQ(side->outputs, w.outputs);
            }
            EXPECT_EQ(side->duration.value_or(0), std::stoi(w.duration));
        }
    }
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
    EXPECT_EQ(record_events("downloaded").size(), 8u);
    // Rows are what the batch counts as made, not videos.
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 6 xong, 0 lỗi"), std::string::npos);
    // The submitted events carry the row's name and settings.
    bool named = false;
    for (const auto& e : record_events("submitted")) {
        if (e.value("name", "") == "pair") named = e.contains("settings") && e["settings"].value("outputs", 0) == 2;
    }
    EXPECT_TRUE(named);
}

// A row of two whose first video is already there (a stop between them)
// sends the second alone, at x1, under its own name; a row whose videos
// are all there is skipped; a plain prompt beside them is unchanged.
TEST(StoryboardRun, AHalfMadeRowSendsOnlyTheVideoItLacks) {
    testkit::TempWorkDir work("storyboard-resume");
    sim::FlowSim flow_sim(newer_config());
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots.jsonl",
               "{\"prompt\": \"a windy hill\", \"name\": \"hill\", \"outputs\": 2}\n"
               "{\"prompt\": \"a red kite\", \"name\": \"kite\", \"outputs\": 2}\n"
               "{\"prompt\": \"a calm lake\"}\n");
    fs::create_directories(DOWNLOADS_DIR());
    const std::string clip = testkit::read_file(fs::path(CLIPMILL_SIM_CLIPS_DIR) / "clip1.mp4");
    for (const char* f : {"hill.mp4", "kite.mp4", "kite_2.mp4"}) write_text(DOWNLOADS_DIR() / f, clip);
    const auto items = rows_of("shots.jsonl", host.site());
    ASSERT_EQ(items.size(), 3u);
    host.list.replace_all(items);
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    EXPECT_EQ(sends_of(st, "a red kite"), 0);
    ASSERT_EQ(sends_of(st, "a windy hill"), 1);
    EXPECT_EQ(send_of(st, "a windy hill")->settings.outputs, 1);
    EXPECT_EQ(send_of(st, "a windy hill")->price, 20);
    EXPECT_EQ(testkit::read_file(DOWNLOADS_DIR() / "hill.mp4"), clip) << "the video already there was replaced";
    const auto side = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "hill_2.mp4"));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->output, 2);
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt3.mp4"));
}

// A row of two videos on the older page (whose results the program follows
// one per send) fails alone before anything is sent for it, and the rows
// around it are made, one of them in its own aspect through the settings
// dialog.
TEST(StoryboardRun, ARowThePageCannotMakeFailsAloneBeforeAnySend) {
    testkit::TempWorkDir work("storyboard-older");
    sim::SimConfig cfg;
    cfg.page = sim::Page::Older;
    cfg.generation_ms = 800;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    std::vector<PromptItem> items = testkit::items_of({"a quiet harbour", "a windy hill", "a calm lake"});
    items[1].settings.outputs = 2;
    items[2].settings.aspect = "Khổ dọc (9:16)";
    host.list.replace_all(items);
    auto settings = testkit::headless_settings();
    settings.model_choice = "Veo 3 - Fast";
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto st = flow_sim.state();
    ASSERT_EQ(st.projects.size(), 1u);
    const auto& choices = st.projects[0].choices;
    EXPECT_NE(std::find(choices.begin(), choices.end(), std::pair<std::string, std::string>{"aspect", "Khổ dọc (9:16)"}),
              choices.end());
    EXPECT_EQ(st.projects[0].settings.at("aspect"), "Khổ dọc (9:16)");
    const auto side = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "Prompt3.mp4"));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->aspect, "Khổ dọc (9:16)");
    ASSERT_EQ(st.submissions.size(), 2u);
    for (const auto& s : st.submissions) EXPECT_NE(s.prompt, "a windy hill");
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt1.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt3.mp4"));
    const auto refused = record_events("row_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].value("index", 0), 2);
    EXPECT_TRUE(record_events("account_stopped").empty());
}

// An x2 row whose second result fails: that output alone is sent again, at
// x1, the first is kept as it was made, and the row is made once all its
// videos are there. (The failed result is not charged; neither row output
// is paid twice.)
TEST(StoryboardRun, AFailedOutputIsMadeAgainAloneAtX1) {
    testkit::TempWorkDir work("storyboard-failtile");
    sim::FlowSim flow_sim(newer_config());
    testkit::RunTestHost host(site_of(flow_sim));
    std::vector<PromptItem> items = testkit::items_of({"two kites [failtile=2]", "a calm lake"});
    items[0].name = "kites";
    items[0].target = target_path_for_name("kites");
    items[0].settings.outputs = 2;
    host.list.replace_all(items);
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    const auto& sends = st.accounts.at("a1").newer->sends;
    std::vector<const sim::NewerSend*> kites;
    for (const auto& s : sends) {
        if (s.prompt == "two kites [failtile=2]") kites.push_back(&s);
    }
    ASSERT_EQ(kites.size(), 2u);
    EXPECT_EQ(kites[0]->settings.outputs, 2);
    EXPECT_EQ(kites[1]->settings.outputs, 1);
    const auto first = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "kites.mp4"));
    const auto second = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "kites_2.mp4"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->media_url.find(kites[0]->video_ids[0]), std::string::npos);
    EXPECT_NE(second->media_url.find(kites[1]->video_ids[0]), std::string::npos);
    EXPECT_EQ(second->output, 2);
    EXPECT_EQ(record_events("output_retry").size(), 1u);
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 2 xong, 0 lỗi"), std::string::npos);
}

// A row asking for 4 s on an account whose plan locks it fails alone with
// the page's lock named, before anything is sent for it; the account goes
// on with the other rows.
TEST(StoryboardRun, ADurationLockedForTheAccountFailsItsRowAlone) {
    testkit::TempWorkDir work("storyboard-locked");
    auto cfg = newer_config();
    cfg.newer.locked_durations = {{"*", {"4s"}}};
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    std::vector<PromptItem> items = testkit::items_of({"a quiet harbour", "a windy hill", "a calm lake"});
    items[1].settings.duration = 4;
    host.list.replace_all(items);
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    EXPECT_EQ(sends_of(st, "a windy hill"), 0);
    EXPECT_EQ(sends_of(st, "a quiet harbour"), 1);
    EXPECT_EQ(sends_of(st, "a calm lake"), 1);
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt2.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "Prompt3.mp4"));
    const auto refused = record_events("row_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].value("reason", "").find("4s"), std::string::npos) << refused[0].dump();
    EXPECT_TRUE(record_events("account_stopped").empty());
}
