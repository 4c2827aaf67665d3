// Flow's answers to a submission that made no card: a toast saying to slow
// down or wait (a limit or pace refusal), or a page or toast saying it saw
// unusual traffic (a block). Read from the page after Create. And the one
// answer that ends every run: a browser that is gone.
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "flow/card_arrival.hpp"
#include "flow/page_description.hpp"
#include "runs/run_timings.hpp"

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

// Credits: the account has too few credits for the send (the newer page).
enum class RefusalKind { None, Limit, Block, Credits };

// What the page shows that may tell a refusal.
struct PageSignals {
    std::vector<std::string> alerts;  // texts of alert/status/live regions
    std::vector<std::string> unseen;  // those on elements no marking read had seen
    std::string title;
    std::string page_text;  // body text, only on a page without the prompt box
    int status = 0;         // HTTP status of the page's own load, 0 when unknown
};

// One script call: the description's notices, the title, the load's status,
// and the body's text when none of the prompt box's candidates is there.
// Throws the browser's errors (a gone browser must be seen). `mark_seen`
// marks the notices now on the page, so that later reads tell a new notice
// element from one that was there (read just before Create).
PageSignals read_page_signals(webdriver::Browser& driver, const flow::PageDescription& page, bool mark_seen = false);

// Sorts one text by the description's words, in any case: block words first,
// since a block notice may also say "try again"; then too few credits (a
// wait does not mend it); then the limit's and the pace's, both a limit refusal.
RefusalKind classify_text(const flow::PageDescription& page, const std::string& text);
// The strongest refusal the page shows among alerts not already counted in
// `before` (the alerts shown before Create), its title and its status.
RefusalKind classify_refusal(const flow::PageDescription& page, const PageSignals& now, const PageSignals& before);
// The text that told it, for the record and the log.
std::string refusal_text(const flow::PageDescription& page, const PageSignals& now, const PageSignals& before);

const char* refusal_key(RefusalKind k);

// The reason to give when an error means the browser or its driver is gone;
// no value for any other error.
std::optional<std::string> browser_gone_reason(const std::exception& e);

// True when the page itself is Flow's block page (its status, title or
// text), not a page that merely shows a notice.
bool is_block_page(const flow::PageDescription& page, const PageSignals& now);

// What came of a Create press: its own card, a refusal, or nothing in time.
struct SubmissionAnswer {
    enum class Kind { Card, Refused, NoCard } kind = Kind::NoCard;
    flow::NewCard card;
    RefusalKind refusal = RefusalKind::None;
    std::string notice;  // the refusal's text
    bool confirmed = false;  // the page asked again after Create and was answered
};

// Looks for a card of `text` beyond those noted before Create and for Flow's
// notices together, every 0.2 s, so that a refusal is told at once instead
// of after the card wait, also when an earlier card of the same text is on
// the page. A question the page asks after Create is answered once, in the
// same wait. Errors of a gone browser reach the caller; others count as "not yet".
SubmissionAnswer wait_card_or_refusal(webdriver::Browser& driver, const flow::PageDescription& page,
                                      const std::string& text, const PageSignals& before,
                                      const flow::CardsBefore& cards_before, Secs timeout);

}  // namespace clipmill::runs
