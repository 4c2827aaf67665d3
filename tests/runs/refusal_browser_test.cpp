// Reading a refusal after Create on hand-made pages in headless Chromium:
// a toast whose text was already showing before Create, on a new element,
// since Flow removes one toast as it shows the next of the same text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "browser_page_suite.hpp"
#include "flow/card_arrival.hpp"
#include "flow/site_loader.hpp"
#include "runs/refusal.hpp"

namespace clipmill::runs {
namespace {

using namespace std::chrono_literals;

constexpr const char* LIMIT = "You can only generate 3 videos at a time. Please try again later.";

class RefusalReading : public testkit::BrowserPageSuite {
protected:
    // A page that shows the limit toast of an earlier send, then, in `script`,
    // what follows this send's Create.
    SubmissionAnswer send_on_page(const std::string& script, Secs wait = 2s) {
        open_fixture(std::string("<div id='toasts'><div role='alert' class='toast'>") + LIMIT + "</div></div>");
        const auto& page = *flow::builtin_page();
        const PageSignals before = read_page_signals(b(), page, /*mark_seen=*/true);
        const auto cards_before = flow::note_cards_before_create(b(), page, "a red kite");
        b().execute(script, {std::string(LIMIT)});
        return wait_card_or_refusal(b(), page, "a red kite", before, cards_before, wait);
    }
};

// The earlier toast goes as this send's own comes: a refusal all the same.
TEST_F(RefusalReading, ANewToastOfTheSameTextIsThisSendsRefusal) {
    const auto answer = send_on_page(R"JS(
var box = document.getElementById('toasts');
box.innerHTML = '';
var t = document.createElement('div');
t.setAttribute('role', 'alert');
t.className = 'toast';
t.textContent = arguments[0];
box.appendChild(t);
)JS");
    EXPECT_EQ(answer.kind, SubmissionAnswer::Kind::Refused);
    EXPECT_EQ(answer.refusal, RefusalKind::Limit);
    EXPECT_EQ(answer.notice, LIMIT);
}

// A toast drawn again while this send's card comes is no refusal: the card
// wins, so the paid send is followed and never sent again.
TEST_F(RefusalReading, AToastDrawnAgainBeforeTheCardIsNoRefusal) {
    const auto answer = send_on_page(R"JS(
var box = document.getElementById('toasts');
box.innerHTML = box.innerHTML;
setTimeout(function () {
  var c = document.createElement('div');
  c.setAttribute('data-index', '0');
  c.innerHTML = '<button>a red kite</button>';
  document.body.appendChild(c);
}, 400);
)JS");
    EXPECT_EQ(answer.kind, SubmissionAnswer::Kind::Card);
}

// The earlier toast still showing, and nothing new: neither a card nor a
// refusal, which the runs take as a send without a card.
TEST_F(RefusalReading, TheEarlierToastAloneIsNoAnswer) {
    const auto answer = send_on_page("return 0;", 1s);
    EXPECT_EQ(answer.kind, SubmissionAnswer::Kind::NoCard);
    EXPECT_EQ(answer.refusal, RefusalKind::None);
}

}  // namespace
}  // namespace clipmill::runs
