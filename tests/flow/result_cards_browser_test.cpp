// Result cards in headless Chromium: cards the simulator makes for real
// submissions, hand-made cards for the states the simulator cannot stage,
// and safe_xpath_literal evaluated by the browser's own XPath engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "browser_page_suite.hpp"
#include "fixture_server.hpp"
#include "flow/flow_pages.hpp"
#include "support/page_steps.hpp"
#include "flow/site_loader.hpp"
#include "flow/result_cards.hpp"
#include "flow/xpath.hpp"
#include "flow_sim/flow_sim.hpp"
#include "test_browser.hpp"

namespace clipmill::flow {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (test()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return test();
}

class ResultCards : public testkit::BrowserPageSuite {
protected:
    testkit::LineLog log;
};

TEST_F(ResultCards, SafeXpathLiteralEvaluatesBackToItsText) {
    open_fixture("<p>x</p>");
    for (const std::string s : {"plain", "", "it's", "say \"hi\"", "it's \"both\"", "'\"", "\"''", "''''",
                                "a'b'c\"d'", "Khổ dọc (9:16)"}) {
        const auto got = b().execute(
            "return document.evaluate(arguments[0], document, null, XPathResult.STRING_TYPE, null).stringValue;",
            {"string(" + safe_xpath_literal(s) + ")"});
        EXPECT_EQ(got, s) << safe_xpath_literal(s);
    }
}

// Cards staged by hand: what the readiness and failure tests make of each.
TEST_F(ResultCards, ReadinessAndFailureOfHandMadeCards) {
    open_fixture(R"(
<div data-index="0"><button>poster only</button><video poster="/p.svg" preload="none"></video></div>
<div data-index="1"><button>state one</button><video id="s1" preload="none"></video></div>
<div data-index="2"><button>state two</button><video id="s2" preload="none"></video></div>
<div data-index="3"><button>no video</button><p>Failed</p></div>
<div data-index="4"><button>small letters</button><div class="sc-abc">failed generation</div></div>
<div data-index="5"><button>sc failed</button><div class="sc-abc status">Failed</div></div>
<div data-index="6"><button>folded mark</button><p>Nội dung Vi Pham</p></div>
<div data-index="7"><button>diacritics</button><p>vi phạm</p></div>
<div data-index="8"><button>twin</button><video preload="none"></video></div>
<div data-index="9"><button>twin</button><video poster="/p.svg" preload="none"></video></div>
<div data-index="10"><button>gen failed</button><span>Failed Generation</span></div>
<div data-index="11"><button>empty poster</button><video poster="" preload="none"></video></div>
<div data-index="12"><button>blank poster</button><video poster=" &#xA0;&#x3000; " preload="none"></video></div>
<div data-index="13"><button>Chân dung Vi Pham</button><video preload="none"></video></div>
<div data-index="14" class="sc-card"><div class="sc-head"><button class="sc-btn">Failed Generation of Vi Pham</button></div><video preload="none"></video></div>
<div data-index="15"><button>VI PHAM ready</button><video poster="/p.svg" preload="none"></video><p>vi pham</p></div>
<div data-index="16" class="sc-card"><button>Failed start</button><div class="sc-x status">Failed</div></div>
<script>
Object.defineProperty(document.getElementById('s1'), 'readyState', {get: function () { return 1; }});
Object.defineProperty(document.getElementById('s2'), 'readyState', {get: function () { return 2; }});
</script>)");
    const struct {
        const char* prompt;
        bool ready;
        bool failed;
    } cases[] = {
        {"poster only", true, false},   {"state one", false, false},     {"state two", true, false},
        {"no video", false, false},     {"small letters", false, false}, {"sc failed", false, true},
        {"folded mark", false, true},      {"diacritics", false, false},    {"twin", false, false},
        {"gen failed", false, true},    {"not on the page", false, false},
        // Chromium resolves an empty poster attribute to the page's address,
        // so only the attribute itself tells that no poster is there yet.
        {"empty poster", false, false}, {"blank poster", false, false},
        // The prompt's own words are no failure mark, in its button or in
        // the elements around it; Flow's mark beside it still is, and a
        // ready video is kept whatever the card says.
        {"Chân dung Vi Pham", false, false}, {"Failed Generation of Vi Pham", false, false},
        {"VI PHAM ready", true, false},      {"Failed start", false, true},
    };
    for (const auto& c : cases) {
        const std::string xp = card_xpath_for_prompt(*builtin_page(), c.prompt);
        EXPECT_EQ(js_card_has_video_ready(b(), *builtin_page(), xp), c.ready) << c.prompt;
        EXPECT_EQ(is_card_failed(b(), *builtin_page(), xp, c.prompt), c.failed) << c.prompt;
    }
    EXPECT_FALSE(wait_card_for_prompt(b(), *builtin_page(), "not on the page", 500ms));
    EXPECT_FALSE(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "no video"), 500ms));
    // A limit of zero gives no value without looking, even for a card that is there.
    EXPECT_FALSE(wait_card_for_prompt(b(), *builtin_page(), "poster only", 0s));
    EXPECT_EQ(wait_card_for_prompt(b(), *builtin_page(), "poster only", 1s), card_xpath_for_prompt(*builtin_page(), "poster only"));
}

// Flow draws the card with an empty poster while it generates and fills in
// the poster and the address once the video is there: the card is ready
// only then, and its address is read at the first look.
TEST_F(ResultCards, EmptyPosterWhileGeneratingIsNotReady) {
    open_fixture(R"(
<div data-index="0"><button>slow fox</button><video id="v" poster="" preload="none"></video></div>
<script>
setTimeout(function () {
  var v = document.getElementById('v');
  v.setAttribute('poster', '/poster.svg');
  v.setAttribute('src', 'http://127.0.0.1:9/slow-fox.mp4');
}, 1500);
</script>)");
    const auto card = wait_card_for_prompt(b(), *builtin_page(), "slow fox", 2s);
    ASSERT_TRUE(card);
    EXPECT_FALSE(js_card_has_video_ready(b(), *builtin_page(), *card));
    ASSERT_TRUE(eventually([&] { return js_card_has_video_ready(b(), *builtin_page(), *card); }, 5s));
    EXPECT_EQ(wait_video_src_http(b(), *builtin_page(), *card, 0.01s), "http://127.0.0.1:9/slow-fox.mp4");
}

TEST_F(ResultCards, AddressOnlyFromTheFirstNonEmptySource) {
    open_fixture(R"(
<div data-index="0"><button>blob first</button>
  <video src="blob:http://127.0.0.1/0b1" preload="none"><source src="http://127.0.0.1:9/a.mp4"></video></div>
<div data-index="1"><button>source child</button>
  <video preload="none"><source src="http://127.0.0.1:9/b.mp4"></video></div>
<div data-index="2"><button>capitals</button><video id="c" preload="none"></video></div>
<div data-index="3"><button>data uri</button><video id="d" preload="none"></video></div>
<script>
Object.defineProperty(document.getElementById('c'), 'currentSrc', {get: function () { return 'HTTPS://127.0.0.1:9/C.mp4'; }});
Object.defineProperty(document.getElementById('d'), 'currentSrc', {get: function () { return 'data:video/mp4;base64,AAAA'; }});
</script>)");
    EXPECT_FALSE(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "blob first"), 600ms));
    EXPECT_EQ(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "source child"), 2s), "http://127.0.0.1:9/b.mp4");
    EXPECT_EQ(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "capitals"), 2s), "HTTPS://127.0.0.1:9/C.mp4");
    EXPECT_FALSE(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "data uri"), 600ms));
    EXPECT_FALSE(wait_video_src_http(b(), *builtin_page(), card_xpath_for_prompt(*builtin_page(), "capitals"), 0s));
}

// Real submissions: every card the simulator draws is found by its prompt,
// and its state is read as the simulator staged it.
TEST_F(ResultCards, CardsOfRealSubmissions) {
    sim::SimConfig cfg;
    cfg.generation_ms = 400;
    sim::FlowSim sim(cfg);
    b().navigate(sim.base_url() + "/fx/flow");

    enum class Want { ReadyHttp, Failed, ReadyNoHttp, ReadyCaps, Never };
    const struct {
        const char* prompt;
        Want want;
    } cases[] = {
        {"a red fox at dawn", Want::ReadyHttp},
        {"[readystate] a deer", Want::ReadyHttp},
        {"[fail] one", Want::Failed},
        {"[failsc] two", Want::Failed},
        {"[vipham] three", Want::Failed},
        {"[blob] four", Want::ReadyNoHttp},
        {"[capsrc] five", Want::ReadyCaps},
        {"[never] six", Want::Never},
        {"the fox's den", Want::ReadyHttp},
        {"a \"quoted\" word", Want::ReadyHttp},
        {"it's \"both\" kinds", Want::ReadyHttp},
        {"two  blanks inside", Want::ReadyHttp},
    };
    bool first = true;
    for (const auto& c : cases) {
        if (first)
            prepare_first_project(b(), *builtin_page(), log, "T", c.prompt, std::nullopt, std::nullopt);
        else
            type_next_prompt(b(), *builtin_page(), c.prompt, log, "T");
        first = false;
    }
    // The last submission is posted after its click returns.
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == std::size(cases); }, 5s));
    const auto st = sim.state();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.prompt);
        const auto card = wait_card_for_prompt(b(), *builtin_page(), c.prompt, 10s);
        ASSERT_EQ(card, card_xpath_for_prompt(*builtin_page(), c.prompt));
        switch (c.want) {
            case Want::ReadyHttp:
                ASSERT_TRUE(eventually([&] { return js_card_has_video_ready(b(), *builtin_page(), *card); }));
                EXPECT_EQ(wait_video_src_http(b(), *builtin_page(), *card, 5s), st.submissions[i].video_url);
                EXPECT_FALSE(is_card_failed(b(), *builtin_page(), *card, c.prompt));
                break;
            case Want::Failed:
                EXPECT_TRUE(eventually([&] { return is_card_failed(b(), *builtin_page(), *card, c.prompt); }));
                break;
            case Want::ReadyNoHttp:
                ASSERT_TRUE(eventually([&] { return js_card_has_video_ready(b(), *builtin_page(), *card); }));
                EXPECT_FALSE(wait_video_src_http(b(), *builtin_page(), *card, 1s));
                break;
            case Want::ReadyCaps: {
                ASSERT_TRUE(eventually([&] { return js_card_has_video_ready(b(), *builtin_page(), *card); }));
                const auto src = wait_video_src_http(b(), *builtin_page(), *card, 5s);
                ASSERT_TRUE(src);
                EXPECT_EQ(src->rfind("HTTP://", 0), 0u) << *src;
                break;
            }
            case Want::Never:
                std::this_thread::sleep_for(800ms);  // twice the generation time
                EXPECT_FALSE(js_card_has_video_ready(b(), *builtin_page(), *card));
                EXPECT_FALSE(is_card_failed(b(), *builtin_page(), *card, c.prompt));
                break;
        }
    }
}

}  // namespace
}  // namespace clipmill::flow
