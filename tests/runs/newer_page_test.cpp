// Batches on the newer Flow page (its own host, a contenteditable box, a
// radio pane and a model menu, tiles with ids, prices and a balance): the
// page is recognised and named, every setting is made from whatever the
// account last used and read back, a price that says a setting did not take
// stops the account before Create, a budget stops it at the send that would
// pass it, each tile is followed by its id, and what was paid is recorded.
// Real headless Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "flow/site_loader.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

std::string video(int i) { return testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")); }
std::string video_path(int i) { return u8string(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")); }

sim::SimConfig newer_config(int generation_ms = 800) {
    sim::SimConfig cfg;
    cfg.page = sim::Page::Newer;
    cfg.generation_ms = generation_ms;
    return cfg;
}

// What an account that used the page before has chosen: the dearest model,
// two outputs (twice the price), portrait, and the other mode.
const sim::NewerSettings PERSISTED{"Video", "Ingredients", "9:16", 2, "8s", "Veo 3.1 - Quality"};

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != npos ? 1 : 0;
    return n;
}

// The sends of the (only) account, in order.
std::vector<sim::NewerSend> sends_of(const sim::FlowSim& s) {
    const auto st = s.state();
    const auto it = st.accounts.find("a1");
    if (it == st.accounts.end() || !it->second.newer) return {};
    return it->second.newer->sends;
}

}  // namespace

// An account whose last use left x2, 9:16, Ingredients and Quality: every
// prompt is made once, at x1 with the chosen settings (Video, Frames, 16:9,
// Fast), each paid once at the price its settings should cost, a prompt
// with line breaks arrives as one line (Enter never reaches the box), and
// the page, the prices and the balances are in the log, the run record and
// the sidecars.
TEST(NewerPage, ABatchFromPersistedSettingsMakesEveryVideoAtX1WithTheChosenSettings) {
    testkit::TempWorkDir work("newer-batch");
    sim::FlowSim flow_sim(newer_config());
    flow_sim.set_account_settings("a1", PERSISTED);
    testkit::RunTestHost host(site_of(flow_sim));
    const std::vector<std::string> texts = {"a red fox in the snow", "first line\nsecond line\r\nthird line",
                                            "a heron at dusk"};
    host.list.replace_all(testkit::items_of(texts));
    auto settings = testkit::headless_settings();
    settings.model_choice = "Veo 3.1 - Fast";
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto sends = sends_of(flow_sim);
    ASSERT_EQ(sends.size(), 3u) << "each prompt is sent once";
    const std::vector<std::string> arrived = {"a red fox in the snow", "first line second line third line",
                                              "a heron at dusk"};
    const sim::NewerSettings wanted{"Video", "Frames", "16:9", 1, "8s", "Veo 3.1 - Fast"};
    for (std::size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sends[i].prompt, arrived[i]);
        EXPECT_EQ(sends[i].settings, wanted);
        EXPECT_EQ(sends[i].price, 20);
        EXPECT_EQ(sends[i].charged, 20);
        ASSERT_EQ(sends[i].video_ids.size(), 1u);
        EXPECT_TRUE(video(static_cast<int>(i) + 1) == flow_sim.video_bytes_for(sends[i].video_ids[0]))
            << "Prompt" << i + 1 << " holds another video";
    }
    EXPECT_EQ(flow_sim.state().accounts.at("a1").newer->balance, 1000 - 60);

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Trang Flow: Flow trên flow.google.com."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] Đã đặt và đọc lại cài đặt."), npos);
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 3 xong, 0 lỗi, 0 bỏ qua, 3 lần gửi.");

    const auto submitted = record_events("submitted");
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[0].value("price", -1), 20);
    EXPECT_EQ(submitted[0].value("balance_before", -1), 1000);
    long long last = 1000;
    for (int i = 1; i <= 3; ++i) {
        const auto side = runs::read_sidecar(video_path(i));
        ASSERT_TRUE(side) << i;
        EXPECT_EQ(side->page, "newer");
        EXPECT_EQ(side->model, "Veo 3.1 - Fast");
        EXPECT_EQ(side->credits, 20);
        ASSERT_TRUE(side->balance_before && side->balance_after) << i;
        EXPECT_LE(*side->balance_before, last) << "balances only go down";
        EXPECT_LE(*side->balance_after, *side->balance_before);
        last = *side->balance_before;
    }
}

// Each prompt follows its own tile by its id: two prompts of one text on a
// page that replaces every tile element every 200 ms; and two of one text
// whose tiles leave the page for a while just after they appear, so that the
// first twin's tile is away while the second is sent (counting the tiles of
// a text would take the second's tile for the first's). Every prompt ends
// with its own video.
TEST(NewerPage, EachTileIsFollowedByItsIdThroughReRendersAndAbsences) {
    struct Case {
        const char* name;
        int rerender_ms;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"re-rendered", 200, {"twin owl over the lake", "twin owl over the lake", "a crow"}},
        {"away for a while", 0, {"twin heron [gone]", "twin heron [gone]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("newer-tiles");
        auto cfg = newer_config(4000);
        cfg.newer.rerender_every_ms = c.rerender_ms;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of(c.texts));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto sends = sends_of(flow_sim);
        ASSERT_EQ(sends.size(), c.texts.size()) << "each prompt sent once";
        for (std::size_t i = 0; i < sends.size(); ++i) {
            ASSERT_EQ(sends[i].video_ids.size(), 1u);
            EXPECT_TRUE(video(static_cast<int>(i) + 1) == flow_sim.video_bytes_for(sends[i].video_ids[0]))
                << "Prompt" << i + 1 << " holds another video";
        }
        EXPECT_TRUE(video(1) != video(2)) << "the twins share one video";
        const auto n = std::to_string(c.texts.size());
        EXPECT_EQ(host.log.lines().back(), "[Varrow] Kết quả: " + n + " xong, 0 lỗi, 0 bỏ qua, " + n + " lần gửi.");
    }
}

// What stops an account before its first Create, and what does not: a
// setting that does not take or cannot be made, and a price above what the
// description's table says the settings cost; a price below it is told once
// and used.
TEST(NewerPage, ASettingThatDidNotTakeOrAPriceAboveTheTableStopsTheAccountBeforeCreate) {
    struct Case {
        const char* name;
        std::string stuck, dead;              // the simulator's faulty setting
        std::optional<std::string> model;     // the model chosen
        std::string prices;                   // the description's price table, as a file gives it
        std::size_t sends;
        std::vector<std::string> lines;       // parts of lines the log must hold (once each)
    };
    const std::vector<Case> cases = {
        {"outputs stuck at x2", "outputs", "", std::nullopt, "", 0,
         {"Cài đặt 'x1' của 'Số đầu ra' không được nhận", "Dừng tài khoản này; chưa bấm 'Tạo'."}},
        {"the model menu does nothing", "", "model", std::string("Veo 3.1 - Lite"), "", 0,
         {"Mô hình 'Veo 3.1 - Lite' không được nhận (trang vẫn hiện 'Veo 3.1 - Quality')"}},
        {"the table says 10 for Fast", "", "", std::nullopt, R"({"Veo 3.1 - Fast": 10})", 0,
         {"Giá trên trang là 20 credit, cao hơn 10 credit của cài đặt đã chọn (Veo 3.1 - Fast, x1)",
          "Không bấm 'Tạo'; dừng tài khoản này."}},
        {"the table says 40 for Fast", "", "", std::nullopt, R"({"Veo 3.1 - Fast": 40})", 2,
         {"Giá trên trang là 20 credit, thấp hơn 40 credit trong bảng giá; dùng giá trên trang."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("newer-stops");
        auto cfg = newer_config();
        cfg.newer.stuck_setting = c.stuck;
        cfg.newer.dead_setting = c.dead;
        sim::FlowSim flow_sim(cfg);
        flow_sim.set_account_settings("a1", PERSISTED);
        flow::FlowSite site = site_of(flow_sim);
        if (!c.prices.empty()) {
            site.page = std::make_shared<const flow::PageDescription>(flow::merge_site(
                *flow::builtin_page("newer"), R"({"page": "newer", "prices": )" + c.prices + "}", "prices.json"));
        }
        testkit::RunTestHost host(site);
        host.list.replace_all(testkit::items_of({"a quiet harbour", "a windy hill"}));
        auto settings = testkit::headless_settings();
        settings.model_choice = c.model;
        runs::bootstrap(host, settings, runs::default_driver_factory());

        EXPECT_EQ(flow_sim.state().submissions.size(), c.sends);
        const auto lines = host.log.lines();
        for (const auto& part : c.lines) EXPECT_EQ(count_lines(lines, part), 1u) << part;
        if (c.sends == 0) {
            EXPECT_EQ(flow_sim.state().accounts.at("a1").newer->credits_charged, 0);
            EXPECT_NE(find_line(lines, "[Varrow] Prompt1 chưa được gửi: lô đã kết thúc."), npos);
            EXPECT_EQ(record_events("account_stopped").size(), 1u);
        } else {
            for (const auto& s : sends_of(flow_sim)) EXPECT_EQ(s.settings.outputs, 1);
        }
    }
}

// A budget of 50 credits at 20 a send: two sends, then the account stops
// with a line that says why, and the prompts left are never sent.
TEST(NewerPage, ABudgetStopsTheAccountAtTheSendThatWouldPassIt) {
    testkit::TempWorkDir work("newer-budget");
    sim::FlowSim flow_sim(newer_config(500));
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of({"one boat", "two boats", "three boats", "four boats"}));
    auto settings = testkit::headless_settings();
    settings.max_credits = 50;
    runs::bootstrap(host, settings, runs::default_driver_factory());

    const auto sends = sends_of(flow_sim);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].prompt, "one boat");
    EXPECT_EQ(sends[1].prompt, "two boats");
    const auto lines = host.log.lines();
    EXPECT_EQ(count_lines(lines, "[Varrow] Ngân sách 50 credit cho mỗi tài khoản: đã dùng 40 credit, lần gửi này "
                                 "(20 credit) sẽ vượt. Dừng gửi ở tài khoản này."),
              1u);
    EXPECT_NE(find_line(lines, "[Varrow] Prompt3 chưa được gửi: lô đã kết thúc."), npos);
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt4.mp4"));
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 2 xong, 0 lỗi, 0 bỏ qua, 2 lần gửi.");
    const auto stopped = record_events("account_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].value("reason", ""), "budget");
}

// --download 1080p: the tile's upscaled file when it comes in time, the 720p
// original (with a line saying so) when it does not, and on the older page,
// which has none, nothing sent at all.
TEST(NewerPage, A1080pDownloadIsTheUpscaledFileOrTheOriginalWhenItDoesNotCome) {
    struct Case {
        const char* name;
        sim::Page page;
        bool never;
        std::string quality;  // of the file kept; empty: nothing made
        std::string line;
    };
    const Case cases[] = {
        {"the file comes", sim::Page::Newer, false, "1080p", ""},
        {"the file never comes", sim::Page::Newer, true, "720p",
         "[Varrow] Prompt1: bản 1080p chưa có sau 4 s; tải bản 720p."},
        {"the older page", sim::Page::Older, false, "",
         "[Varrow] Trang Flow trên labs.google không có bản tải 1080p; dừng tài khoản này, chưa gửi prompt nào (chọn "
         "720p)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("newer-1080p");
        auto cfg = newer_config(500);
        cfg.page = c.page;
        cfg.newer.upscale_ms = 1500;
        cfg.newer.upscale_never = c.never;
        sim::FlowSim flow_sim(cfg);
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().upscale_wait = runs::Secs(4);
        host.list.replace_all(testkit::items_of({"a lighthouse at night"}));
        auto settings = testkit::headless_settings();
        settings.download_1080p = true;
        runs::bootstrap(host, settings, runs::default_driver_factory());

        const auto lines = host.log.lines();
        if (!c.line.empty()) {
            EXPECT_EQ(count_lines(lines, c.line), 1u) << c.line;
        }
        if (c.quality.empty()) {
            EXPECT_TRUE(flow_sim.state().submissions.empty());
            EXPECT_FALSE(fs::exists(video_path(1)));
            continue;
        }
        const auto sends = sends_of(flow_sim);
        ASSERT_EQ(sends.size(), 1u);
        ASSERT_EQ(sends[0].video_ids.size(), 1u);
        const std::string& vid = sends[0].video_ids[0];
        const std::string want =
            c.quality == "1080p" ? flow_sim.upscaled_bytes_for(vid) : flow_sim.video_bytes_for(vid);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(video(1) == want) << "Prompt1 is not the " << c.quality << " file";
        const auto side = runs::read_sidecar(video_path(1));
        ASSERT_TRUE(side);
        EXPECT_EQ(side->quality, c.quality);
        const auto st = flow_sim.state().accounts.at("a1").newer;
        ASSERT_EQ(st->upscales.size(), 1u) << "the larger file is asked for once";
        EXPECT_EQ(st->upscales[0].fetches, c.quality == "1080p" ? 1 : 0);
        EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 1 xong, 0 lỗi, 0 bỏ qua, 1 lần gửi.");
    }
}
