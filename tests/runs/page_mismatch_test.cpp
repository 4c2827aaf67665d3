// A batch on a page that is not the one its description describes (the
// simulator's reskinned page under the built-in description) pays for no
// more than the card-less rule allows, leaves a site check of the moment,
// and the same batch with a description written for that page makes every
// video: the cards, their prompts, videos and failure marks are found by the
// description alone.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "flow/site_loader.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

std::vector<std::string> files_ending(const fs::path& dir, const std::string& tail) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = u8string(e.path().filename());
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(name);
    }
    return names;
}

const std::vector<std::string> PROMPTS = {"a lighthouse at dawn", "a fox in the snow", "rain on a tin roof"};

// A redesigned page under the built-in description: its settings cannot be
// made (nothing on the page is the settings button the description knows),
// so no Create is pressed at all; the site check saved at the stop names
// what matched. The description written for the page makes every video.
TEST(PageMismatch, ARedesignedPageCostsNothingUnderTheOldDescription) {
    testkit::TempWorkDir work("mismatch-card");
    sim::SimConfig cfg;
    cfg.reskinned = true;
    // A project opens at once and Create keeps its icon, so only the
    // settings and the cards stand between the built-in description and a send.
    cfg.has_new_project = false;
    cfg.create_button_kind = sim::ButtonKind::Icon;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    {
        testkit::RunTestHost host(site_of(flow_sim));
        host.timings_mut().card_appear = runs::Secs(2.0);
        host.list.replace_all(testkit::items_of(PROMPTS));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

        const auto lines = host.log.lines();
        EXPECT_NE(find_line(lines, "[Varrow] Mô tả trang Flow: bản dựng sẵn."), npos);
        EXPECT_NE(find_line(lines, "[Varrow] Không thấy nút cài đặt trên trang. Dừng tài khoản này; chưa bấm 'Tạo'."),
                  npos);
        EXPECT_TRUE(flow_sim.state().submissions.empty()) << "Create was pressed";
        ASSERT_TRUE(host.summary());
        EXPECT_EQ(host.summary()->done, 0);
        const auto checks = files_ending(ARTIFACTS_DIR(), "_site-check.json");
        std::string stop_check;
        for (const auto& name : checks)
            if (name.find("_setting_not_made_") != npos) stop_check = name;
        ASSERT_FALSE(stop_check.empty()) << checks.size();
        const auto j = nlohmann::json::parse(testkit::read_file(ARTIFACTS_DIR() / stop_check));
        EXPECT_EQ(j["roles"]["create"]["counts"].dump(), "[0,0,1]");
    }

    // The same page with the description written for it: every video.
    for (const auto& f : fs::directory_iterator(DOWNLOADS_DIR())) fs::remove(f.path());
    flow_sim.reset_state();
    flow::FlowSite site = site_of(flow_sim);
    site.page = flow::load_site(std::string(CLIPMILL_RESKIN_SITE));
    testkit::RunTestHost fitted(site);
    fitted.list.replace_all(testkit::items_of(PROMPTS));
    runs::bootstrap(fitted, testkit::headless_settings(), runs::default_driver_factory());
    for (std::size_t i = 1; i <= PROMPTS.size(); ++i) {
        EXPECT_TRUE(testkit::read_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")) ==
                    flow_sim.video_bytes_for_prompt(PROMPTS[i - 1]).value_or("?"))
            << i;
    }
    EXPECT_EQ(flow_sim.state().submissions.size(), PROMPTS.size());
    EXPECT_NE(find_line(fitted.log.lines(), "[Varrow] Mô tả trang Flow: "), npos);
}

// The reskinned failure marks are found through the description, and only
// there: the built-in marks never match them.
TEST(PageMismatch, FailureMarksComeFromTheDescription) {
    testkit::TempWorkDir work("mismatch-fail");
    sim::SimConfig cfg;
    cfg.reskinned = true;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    flow::FlowSite site = site_of(flow_sim);
    site.page = flow::load_site(std::string(CLIPMILL_RESKIN_SITE));
    testkit::RunTestHost host(site);
    const std::vector<std::string> texts = {"a good clip", "a [fail] clip", "a [failsc] clip", "a [vipham] clip"};
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());
    ASSERT_TRUE(host.summary());
    EXPECT_EQ(host.summary()->done, 1);
    EXPECT_EQ(host.summary()->failed, 3);
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(host.states_of(i).back(), runs::PromptState::Failed) << i;
    }
    // Each failed card was sent once: a failure mark is no missing card.
    EXPECT_EQ(flow_sim.state().submissions.size(), texts.size());
}

}  // namespace
