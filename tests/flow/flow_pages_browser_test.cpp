// Entering Flow, the changelog popup, the first and later prompts, the
// settings dialog and the Create button, in headless Chromium against the
// Flow simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/text.hpp"
#include "fixture_server.hpp"
#include "flow/flow_pages.hpp"
#include "flow/radio_settings.hpp"
#include "support/page_steps.hpp"
#include "flow/site_loader.hpp"
#include "flow_sim/flow_sim.hpp"
#include "test_browser.hpp"

namespace clipmill::flow {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Browser and simulator are shared by the whole suite, while googletest builds a new fixture
// object, and so a new `log`, for each test. A test has to call start() before it looks at the
// page, because the shared two still hold what the test before left.
class FlowPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_ = new testkit::TestBrowser();
        sim_ = new sim::FlowSim();
    }
    static void TearDownTestSuite() {
        // The browser goes first, so the simulator outlives the page that talks to it.
        delete browser_;
        delete sim_;
    }
    // EntersFlowInTheNewTab ends with two windows open, and the same-tab test counts exactly one,
    // so leftovers are dropped before each test.
    void SetUp() override { browser_->keep_first_window_only(); }

    // Starts each test from a known simulator and page.
    void start(const sim::SimConfig& cfg, const std::string& path) {
        // Configuration and reset come before the navigation, so that the load already meets the
        // new setup and its traces count for this run.
        sim_->set_config(cfg);
        sim_->reset_state();
        (*browser_)->navigate(sim_->base_url() + path);
        // Tests that loop over cases call start() several times on one `log` and compare all of
        // its lines, so it must be empty again each time.
        log.clear();
    }

    // The first star follows the static pointer, the second asks TestBrowser for the
    // webdriver::Browser inside it.
    static webdriver::Browser& b() { return **browser_; }
    static const PageDescription& page() { return *builtin_page(); }
    static sim::FlowSim& sim() { return *sim_; }

    // The page posts a submission after the click returns, so the state is
    // read once `n` submissions have arrived (or after a few seconds).
    static sim::SimState state_after(std::size_t n) {
        // A steady clock keeps the five-second limit independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + 5s;
        auto st = sim().state();
        while (st.submissions.size() < n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            st = sim().state();
        }
        // On a timeout this is the last state read, with fewer than `n` submissions, so callers
        // assert the size before they index.
        return st;
    }

    static testkit::TestBrowser* browser_;
    static sim::FlowSim* sim_;
    testkit::LineLog log;
};

// Null until SetUpTestSuite, so no Chromium is started while the program's statics are
// initialised.
testkit::TestBrowser* FlowPages::browser_ = nullptr;
sim::FlowSim* FlowPages::sim_ = nullptr;

TEST_F(FlowPages, EntersFlowInTheNewTab) {
    start({}, "/flow/about");
    click_create_with_flow(b(), page(), log, "T");
    EXPECT_EQ(log.lines(), (Lines{"[T] Tìm 'Create with Flow'…", "[T] Đã chuyển tab Flow."}));
    EXPECT_EQ(b().window_handles().size(), 2u);
    // The address is read from the window the driver is on, so this also shows that the driver
    // moved to the new tab and did not merely open it.
    EXPECT_TRUE(text::contains(b().current_url(), "/fx/flow")) << b().current_url();
}

TEST_F(FlowPages, EntersFlowInTheSameTab) {
    sim::SimConfig cfg;
    cfg.entry_same_tab = true;
    start(cfg, "/flow/about");
    click_create_with_flow(b(), page(), log, "T");
    EXPECT_EQ(log.lines(), (Lines{"[T] Tìm 'Create with Flow'…", "[T] Mở trong tab hiện tại."}));
    EXPECT_EQ(b().window_handles().size(), 1u);
    EXPECT_TRUE(text::contains(b().current_url(), "/fx/flow")) << b().current_url();
}

TEST_F(FlowPages, WithoutAnEntryLinkRaisesTheTimeoutWithItsText) {
    sim::SimConfig cfg;
    cfg.entry_link = false;
    start(cfg, "/flow/about");
    try {
        // The short limit replaces the default wait, as the link will not come.
        click_create_with_flow(b(), page(), log, "T", 300ms);
        FAIL() << "no error";
    } catch (const webdriver::TimeoutError& e) {
        EXPECT_STREQ(e.what(), "Không tìm thấy 'Create with Flow'.");
    }
    EXPECT_EQ(log.lines(), (Lines{"[T] Tìm 'Create with Flow'…"}));
}

TEST_F(FlowPages, ChangelogPopupClosedByItsButton) {
    const struct {
        const char* lang;
        sim::Changelog kind;
        bool closed;
        const char* closed_by;
        Lines lines;
    } cases[] = {
        {"vi", sim::Changelog::Known, true, "Bắt đầu", {"[T] Đã đóng popup changelog."}},
        {"en", sim::Changelog::Known, true, "Get started", {"[T] Đã đóng popup changelog."}},
        {"vi", sim::Changelog::Fallback, true, "Đóng", {"[T] Đã đóng popup (fallback)."}},
        {"en", sim::Changelog::Fallback, true, "Close", {"[T] Đã đóng popup (fallback)."}},
        {"vi", sim::Changelog::NoButtons, false, nullptr, {}},
        {"vi", sim::Changelog::None, false, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(static_cast<int>(c.kind)));
        sim::SimConfig cfg;
        cfg.lang = c.lang;
        cfg.changelog = c.kind;
        // The rows share one browser, so a popup closed in an earlier row must not keep a later
        // one from showing.
        cfg.changelog_on_every_load = true;
        start(cfg, "/fx/flow");
        // NoButtons and None give the same outcome, false and no log line: a popup that offers
        // nothing to press is no error.
        EXPECT_EQ(dismiss_flow_changelog_if_present(b(), page(), log, "T"), c.closed);
        EXPECT_EQ(log.lines(), c.lines);
        if (c.closed) {
            // Closed for real: nothing left to close. (This look also gives
            // the page time to report the closing button to the simulator.)
            EXPECT_FALSE(dismiss_flow_changelog_if_present(b(), page(), log, "T"));
            const auto st = sim().state();
            // Exactly one entry after two looks: the second look pressed nothing.
            ASSERT_EQ(st.changelog_closed_by.size(), 1u);
            EXPECT_EQ(st.changelog_closed_by[0], c.closed_by);
        } else {
            EXPECT_TRUE(sim().state().changelog_closed_by.empty());
        }
    }
}

TEST_F(FlowPages, FirstPromptOpensAProjectAndMakesTheSettings) {
    const struct {
        const char* lang;
        const char* aspect_shown;
    } cases[] = {{"vi", "Khổ dọc (9:16)"}, {"en", "Portrait (9:16)"}};
    const std::string prompt = "Cáo đỏ ở rừng";  // 13 characters, 19 bytes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        sim::SimConfig cfg;
        cfg.lang = c.lang;
        start(cfg, "/fx/flow");
        // Both rows pass the Vietnamese choice. In the English one the dialog ends on "Portrait
        // (9:16)", because the choice selects a list of texts that holds both languages.
        prepare_first_project(b(), page(), log, "T", prompt, std::string("Veo 2"), std::string("Khổ dọc (9:16)"));

        const auto st = state_after(1);
        ASSERT_EQ(st.projects.size(), 1u);
        const auto& settings = st.projects[0].settings;
        // No argument asks for the number of outputs; prepare_first_project sets it to 1 by
        // itself.
        EXPECT_EQ(settings.at("outputs"), "1");
        EXPECT_EQ(settings.at("aspect"), c.aspect_shown);
        EXPECT_EQ(settings.at("model"), "Veo 2");
        // One look at what the dialog holds, one dialog per setting it
        // lacked (all three here), then one more to read all three back.
        EXPECT_EQ(st.settings_opened, 5);
        // One Escape for each opening, so no dialog stays over the prompt box.
        EXPECT_EQ(st.escapes, 5);
        ASSERT_EQ(st.submissions.size(), 1u);
        EXPECT_EQ(st.submissions[0].prompt, prompt);
        EXPECT_EQ(st.submissions[0].project_id, st.projects[0].id);
        // The length logged is in characters, so an accented letter counts once however many bytes
        // it takes.
        EXPECT_EQ(log.lines(), (Lines{"[T] Nhập prompt đầu (13 kí tự).", "[T] Click 'Tạo'."}));
    }
}

// Without a settings button nothing can be made, so nothing is sent: Flow
// would make the prompt with whatever the account last chose (x2 costs twice).
TEST_F(FlowPages, FirstPromptWithoutSettingsButtonIsNotSent) {
    sim::SimConfig cfg;
    cfg.has_settings_button = false;
    start(cfg, "/fx/flow");
    EXPECT_THROW(prepare_first_project(b(), page(), log, "T", "a quiet lake", std::string("Veo 2"),
                                       std::string("Khổ dọc (9:16)")),
                 SettingNotMade);
    // A submission is posted after the click returns, so an immediate look could miss one.
    // state_after() does not help here, since waiting for one that must not come would take its
    // full five seconds.
    std::this_thread::sleep_for(300ms);
    const auto st = sim().state();
    EXPECT_EQ(st.settings_opened, 0);
    EXPECT_TRUE(st.submissions.empty());
}

TEST_F(FlowPages, FirstPromptInAnOpenProjectGoesOnWithoutNewProjectButton) {
    sim::SimConfig cfg;
    cfg.has_new_project = false;
    cfg.settings_button_kind = sim::ButtonKind::Icon;
    start(cfg, "/fx/flow");
    // The model is left open with nullopt, and the aspect is given as the bare ratio "16:9", which
    // has to end on the full label "Khổ ngang (16:9)".
    prepare_first_project(b(), page(), log, "T", "an open project", std::nullopt, std::string("16:9"), 2);
    const auto st = state_after(1);
    ASSERT_EQ(st.submissions.size(), 1u);
    EXPECT_EQ(st.submissions[0].prompt, "an open project");
    // A single project, although there was no button to make one with.
    ASSERT_EQ(st.projects.size(), 1u);
    EXPECT_EQ(st.projects[0].settings.at("outputs"), "1");
    EXPECT_EQ(st.projects[0].settings.at("aspect"), "Khổ ngang (16:9)");
    EXPECT_EQ(log.lines(), (Lines{"[T] Nhập prompt đầu (15 kí tự).", "[T] Click 'Tạo'."}));
}

TEST_F(FlowPages, LaterPromptsReplaceTheTextInTheSameBox) {
    start({}, "/fx/flow");
    prepare_first_project(b(), page(), log, "T", "first prompt", std::nullopt, std::nullopt);
    // If the old text stayed in the box, the second submission would hold "first prompt" as well
    // as "second one".
    type_next_prompt(b(), page(), "second one", log, "T");
    type_next_prompt(b(), page(), "thứ ba", log, "T");

    // Waits for all three, as the last click may return before its submission has arrived.
    const auto st = state_after(3);
    ASSERT_EQ(st.projects.size(), 1u);
    ASSERT_EQ(st.submissions.size(), 3u);
    EXPECT_EQ(st.submissions[0].prompt, "first prompt");
    EXPECT_EQ(st.submissions[1].prompt, "second one");
    EXPECT_EQ(st.submissions[2].prompt, "thứ ba");
    // One shared project id shows that later prompts stay in the project the first one opened.
    for (const auto& s : st.submissions) EXPECT_EQ(s.project_id, st.projects[0].id);
    EXPECT_EQ(log.lines(), (Lines{"[T] Nhập prompt đầu (12 kí tự).", "[T] Click 'Tạo'.",
                                  "[T] Nhập prompt mới (10 kí tự).", "[T] Click 'Tạo'.",
                                  "[T] Nhập prompt mới (6 kí tự).", "[T] Click 'Tạo'."}));
}

TEST_F(FlowPages, CreateByIconAndNoCreateButton) {
    sim::SimConfig cfg;
    cfg.has_new_project = false;
    cfg.create_button_kind = sim::ButtonKind::Icon;
    start(cfg, "/fx/flow");
    b().send_keys(find_textarea(b(), page()), "by the icon");
    // True means the button was pressed; the submission itself is checked below, once it has
    // arrived.
    EXPECT_TRUE(click_create(b(), page(), log, "T"));
    EXPECT_EQ(log.lines(), (Lines{"[T] Click 'Tạo'."}));
    ASSERT_EQ(state_after(1).submissions.size(), 1u);

    cfg.create_button_kind = sim::ButtonKind::None;
    // Starting again also clears the icon's submission and log line, so the checks below see the
    // second half only.
    start(cfg, "/fx/flow");
    b().send_keys(find_textarea(b(), page()), "nowhere to press");
    // A missing button is told by false and a log line, not by an exception, unlike a missing
    // prompt box.
    EXPECT_FALSE(click_create(b(), page(), log, "T", 2));
    EXPECT_EQ(log.lines(), (Lines{"[T] Không thể bấm 'Tạo'."}));
    // Leaves time for a late submission before asserting that there is none.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim().state().submissions.empty());
}

TEST_F(FlowPages, MissingPromptBoxRaisesToTheCaller) {
    // This page has no prompt box, so the search for it runs into its timeout.
    start({}, "/flow/about");
    EXPECT_THROW(type_next_prompt(b(), page(), "no box here", log, "T"), webdriver::TimeoutError);
    // The typing line is logged only once the box is found, so a failed search leaves the log
    // empty.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace clipmill::flow
