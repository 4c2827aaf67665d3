// A batch on a page that is not the one its description describes (the
// simulator's reskinned page under the built-in description): the account
// stops at the first role that matches nothing, before paying for sends whose
// cards it cannot see, and says which role and where the site check is.
#include <gtest/gtest.h>

#include <sstream>

#include "core/paths.hpp"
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

std::size_t files_ending(const fs::path& dir, const std::string& tail) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = u8string(e.path().filename());
        n += name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    }
    return n;
}

std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(LOG_DIR) / "runs", ec)) {
        std::istringstream in(testkit::read_file(e.path()));
        for (std::string line; std::getline(in, line);) n += line.find("\"event\":\"" + name + "\"") != npos;
    }
    return n;
}

const std::vector<std::string> PROMPTS = {"a lighthouse at dawn", "a fox in the snow", "rain on a tin roof"};

TEST(PageMismatch, CardsTheDescriptionCannotSeeStopTheAccountAfterOneSend) {
    testkit::TempWorkDir work("mismatch-card");
    sim::SimConfig cfg;
    cfg.reskinned = true;
    // A project opens at once and Create keeps its icon, so the built-in
    // description gets as far as a paid send; its cards are what it misses.
    cfg.has_new_project = false;
    cfg.create_button_kind = sim::ButtonKind::Icon;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.timings_mut().card_appear = runs::Secs(2.0);
    host.list.replace_all(testkit::items_of(PROMPTS));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Trang Flow không khớp mô tả: không thấy Card kết quả (vai trò 'card'). "
                               "Dừng gửi prompt ở tài khoản này"),
              npos);
    // One paid send, well within what the card-less rule allows for one prompt.
    EXPECT_EQ(flow_sim.state().submissions.size(), 1u);
    EXPECT_LE(flow_sim.state().submissions.size(), static_cast<std::size_t>(host.timings().sends_without_card_max));
    EXPECT_EQ(events_named("page_mismatch"), 1u);
    EXPECT_GE(files_ending(ARTIFACTS_DIR(), "_page_mismatch_Prompt1_site-check.json"), 1u);
    ASSERT_TRUE(host.summary());
    EXPECT_EQ(host.summary()->done, 0);
    // The prompts never sent wait for another account or the next run.
    EXPECT_EQ(host.states_of(2), std::vector<runs::PromptState>{});
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 0 xong, 1 lỗi, 0 bỏ qua, 1 lần gửi.");

}

TEST(PageMismatch, APromptBoxTheDescriptionCannotFindStopsBeforeAnySend) {
    testkit::TempWorkDir work("mismatch-box");
    sim::SimConfig cfg;
    cfg.reskinned = true;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    host.list.replace_all(testkit::items_of(PROMPTS));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] Trang Flow không khớp mô tả: không thấy Ô prompt (vai trò 'prompt_box')."),
              npos);
    EXPECT_EQ(find_line(lines, "Lỗi khi gửi prompt"), npos);
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_GE(files_ending(ARTIFACTS_DIR(), "_site-check.json"), 1u);
    // Nothing was tried and failed: the first prompt went back to wait.
    EXPECT_EQ(host.states_of(1),
              (std::vector<runs::PromptState>{runs::PromptState::Submitting, runs::PromptState::Waiting}));
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 0 xong, 0 lỗi, 0 bỏ qua, 0 lần gửi.");
}

}  // namespace
