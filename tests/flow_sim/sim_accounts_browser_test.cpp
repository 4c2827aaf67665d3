// Accounts in real Chromium: two profiles are two accounts, a profile keeps
// its account across a restart, and a Create over the limit shows Flow's
// toast and makes no card. The pages are driven by the program's own page
// operations, as a run drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.hpp"
#include "flow/browser_start.hpp"
#include "flow/flow_pages.hpp"
#include "support/page_steps.hpp"
#include "flow/flow_site.hpp"
#include "flow/result_cards.hpp"
#include "flow_sim/flow_sim.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::sim {
namespace {

using namespace std::chrono_literals;
using webdriver::By;

class Lines : public LogSink {
public:
    void log(const std::string& msg) override {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.push_back(msg);
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// A browser on a profile folder that outlives it, quit at the end.
class ProfileBrowser {
public:
    explicit ProfileBrowser(const std::filesystem::path& profile)
        : b_(flow::make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false)) {}
    ~ProfileBrowser() { b_->quit(); }
    webdriver::Browser& operator*() { return *b_; }
    webdriver::Browser* operator->() { return b_.get(); }

private:
    std::shared_ptr<webdriver::Browser> b_;
};

std::string cookie_of(webdriver::Browser& b) { return b.execute("return document.cookie;").get<std::string>(); }

std::string poster_attribute(webdriver::Browser& b, const std::string& card_xp) {
    const auto v = b.execute("var v = arguments[0].querySelector('video');"
                             "return v && v.hasAttribute('poster') ? v.getAttribute('poster') : null;",
                             {b.find(By::xpath(card_xp)).to_json()});
    return v.is_string() ? v.get<std::string>() : "<none>";
}

// Polls `fn` until it is true or `limit` has passed.
template <typename Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fn()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return fn();
}

TEST(SimAccountsBrowser, TwoProfilesAreTwoAccountsAndTheLimitShowsAToast) {
    SimConfig cfg;
    cfg.max_concurrent_per_account = 1;
    cfg.generation_ms = 60000;
    cfg.toast_ms = 1500;
    FlowSim sim(cfg);
    const flow::FlowSite site{sim.base_url(), "accounts.example.invalid"};
    const auto root = testkit::make_temp_dir("flowsim-accounts");
    Lines log;
    const std::string toast_xp = "//div[@role='alert' and contains(@class,'toast')]";
    {
        ProfileBrowser a(root / "A");
        a->navigate(site.about_url());
        EXPECT_NE(cookie_of(*a).find("flowsim_account=a1"), std::string::npos) << cookie_of(*a);
        flow::click_create_with_flow(*a, *site.page, log, "A");
        flow::prepare_first_project(*a, *site.page, log, "A", "first of A", std::nullopt, std::nullopt);
        ASSERT_TRUE(flow::wait_card_for_prompt(*a, *site.page, "first of A", 10s));
        EXPECT_TRUE(a->find_all(By::xpath(toast_xp)).empty());

        // The account already has one generating: refused with a toast, no card.
        flow::type_next_prompt(*a, *site.page, "second of A", log, "A");
        const auto toast = webdriver::wait_present(*a, By::xpath(toast_xp), 5s);
        EXPECT_EQ(a->text(toast), "Bạn chỉ có thể tạo 1 video cùng lúc. Vui lòng thử lại sau.");
        EXPECT_TRUE(a->find_all(By::xpath(flow::card_xpath_for_prompt(*site.page, "second of A"))).empty());
        EXPECT_TRUE(eventually([&] { return a->find_all(By::xpath(toast_xp)).empty(); }, 5s))
            << "the toast should leave after toast_ms";

        // A second profile is a second account, with a place of its own.
        {
            ProfileBrowser b(root / "B");
            b->navigate(site.about_url());
            EXPECT_NE(cookie_of(*b).find("flowsim_account=a2"), std::string::npos) << cookie_of(*b);
            flow::click_create_with_flow(*b, *site.page, log, "B");
            flow::prepare_first_project(*b, *site.page, log, "B", "first of B [emptyposter] [ms=2500]", std::nullopt,
                                        std::nullopt);
            const auto card = flow::wait_card_for_prompt(*b, *site.page, "first of B [emptyposter] [ms=2500]", 10s);
            ASSERT_TRUE(card);
            EXPECT_TRUE(b->find_all(By::xpath(toast_xp)).empty());
            // "[emptyposter]": an empty poster attribute while generating, the real one once ready.
            EXPECT_EQ(poster_attribute(*b, *card), "");
            std::string poster;
            EXPECT_TRUE(eventually([&] { return (poster = poster_attribute(*b, *card)).rfind("http://", 0) == 0; },
                                   8s))
                << poster;
            EXPECT_NE(poster.find("/posters/"), std::string::npos) << poster;
        }
    }

    auto st = sim.state();
    ASSERT_EQ(st.accounts.size(), 2u);
    EXPECT_EQ(st.accounts.at("a1").accepted, 1);
    EXPECT_EQ(st.accounts.at("a1").refusals, (std::map<std::string, int>{{"concurrent", 1}}));
    EXPECT_EQ(st.accounts.at("a2").accepted, 1);
    EXPECT_TRUE(st.accounts.at("a2").refusals.empty());
    ASSERT_EQ(st.submissions.size(), 2u);
    EXPECT_EQ(st.submissions[0].account, "a1");
    EXPECT_EQ(st.submissions[1].account, "a2");

    // The first profile again, in a new Chrome: still the same account, so
    // its card still holds the place.
    {
        ProfileBrowser a(root / "A");
        a->navigate(site.about_url());
        EXPECT_NE(cookie_of(*a).find("flowsim_account=a1"), std::string::npos) << cookie_of(*a);
    }
    st = sim.state();
    EXPECT_EQ(st.accounts.size(), 2u);
    EXPECT_EQ(st.accounts.at("a1").generating, 1);

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace clipmill::sim
