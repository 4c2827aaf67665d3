// The project page's card layouts in real Chromium: cards newest or oldest
// first, data-index fixed or counted from the newest card, a list drawn anew
// as new elements, and a block that sends the open page to the block page.
// The pages are driven by the program's own page operations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.hpp"
#include "flow/browser_start.hpp"
#include "flow/flow_pages.hpp"
#include "support/page_steps.hpp"
#include "flow/flow_site.hpp"
#include "flow_sim/flow_sim.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::sim {
namespace {

using namespace std::chrono_literals;

class NoLog : public LogSink {
public:
    void log(const std::string&) override {}
};

template <typename Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fn()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return fn();
}

// Each card's prompt and data-index, in page order.
std::vector<std::string> cards_of(webdriver::Browser& b) {
    const auto v = b.execute(
        "return Array.from(document.querySelectorAll('#cards > div[data-index]')).map(function (c) {"
        "  return c.querySelector('button').textContent + '@' + c.getAttribute('data-index'); });");
    return v.get<std::vector<std::string>>();
}

class SimCards : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testkit::make_temp_dir("flowsim-cards");
        b_ = flow::make_uc_driver(root_ / "profile", std::nullopt, /*headless=*/true, /*use_gpu=*/false);
    }
    void TearDown() override {
        if (b_) b_->quit();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A new project with these prompts sent in order.
    void send(const FlowSim& sim, const std::vector<std::string>& prompts) {
        b_->navigate(flow::FlowSite{sim.base_url(), "accounts.example.invalid"}.about_url());
        flow::click_create_with_flow(*b_, *page_, log_, "T");
        bool first = true;
        for (const auto& p : prompts) {
            if (first) {
                flow::prepare_first_project(*b_, *page_, log_, "T", p, std::nullopt, std::nullopt);
            } else {
                flow::type_next_prompt(*b_, *page_, p, log_, "T");
            }
            first = false;
        }
    }
    webdriver::Browser& b() { return *b_; }

private:
    std::filesystem::path root_;
    std::shared_ptr<webdriver::Browser> b_;
    std::shared_ptr<const flow::PageDescription> page_ = flow::builtin_page();
    NoLog log_;
};

TEST_F(SimCards, OrderIndexAndRedrawPerConfig) {
    const struct {
        bool newest_first, shifts;
        int rerender_ms;
        std::vector<std::string> want;
    } cases[] = {
        {false, false, 0, {"one@0", "two@1", "three@2"}},
        {true, false, 0, {"three@2", "two@1", "one@0"}},
        {false, true, 0, {"one@2", "two@1", "three@0"}},
        {true, true, 0, {"three@0", "two@1", "one@2"}},
        {true, true, 300, {"three@0", "two@1", "one@2"}},
    };
    FlowSim sim;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.newest_first) + std::to_string(c.shifts) + std::to_string(c.rerender_ms));
        SimConfig cfg;
        cfg.entry_same_tab = true;  // one tab for every project in turn
        cfg.generation_ms = 600;
        cfg.cards_newest_first = c.newest_first;
        cfg.card_index_shifts = c.shifts;
        cfg.rerender_ms = c.rerender_ms;
        sim.set_config(cfg);
        send(sim, {"one", "two", "three"});
        std::vector<std::string> got;
        EXPECT_TRUE(eventually([&] { return (got = cards_of(b())) == c.want; }, 5s)) << testing::PrintToString(got);
        // Every card ends ready with its own video, whatever the page does to its elements.
        EXPECT_TRUE(eventually(
            [&] {
                return b().execute("return Array.from(document.querySelectorAll('#cards video'))"
                                   ".filter(function (v) { return /\\/videos\\//.test(v.src); }).length;") == 3;
            },
            5s));
        b().execute("window.__first = document.querySelector('#cards > div');");
        std::this_thread::sleep_for(1s);
        const bool kept = b().execute("return document.contains(window.__first);").get<bool>();
        EXPECT_EQ(kept, c.rerender_ms == 0) << "a redrawing page replaces its card elements";
        EXPECT_EQ(cards_of(b()), c.want) << "a redraw keeps order and numbering";
    }
}

TEST_F(SimCards, ABlockThatReloadsLeavesTheBlockPage) {
    SimConfig cfg;
    cfg.generation_ms = 60000;
    cfg.block_after = 1;
    cfg.block_reloads = true;
    FlowSim sim(cfg);
    send(sim, {"paid one", "refused two"});
    EXPECT_TRUE(eventually([&] { return b().execute("return document.title;") == "Unusual traffic"; }, 5s));
    EXPECT_TRUE(cards_of(b()).empty());
    const auto st = sim.state();
    EXPECT_EQ(st.submissions.size(), 1u);
    EXPECT_EQ(st.refusals.at("unusual_traffic"), 1);
    EXPECT_GE(st.blocked_loads, 1);
}

}  // namespace
}  // namespace clipmill::sim
