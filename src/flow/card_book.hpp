// Which card on one page belongs to which submission. Flow may show one text
// on several cards (two identical lines, a retry, a regeneration of a row
// made earlier), put new cards first or last, renumber data-index and draw
// its cards anew as new elements, so neither the first match, an index nor an
// element identifies a submission. A submission is the card its own Create
// added: the rank of that card among the cards of its text, counted from the
// oldest, placed on the page by the page's order; and once the card shows its
// video address, that address. No card is ever handed to two submissions.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow/card_arrival.hpp"
#include "flow/card_poll.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// One submission's card.
struct CardClaim {
    std::string prompt;                    // the prompt as submitted
    int rank = 1;                          // see NewCard
    std::vector<std::string> before_srcs;  // addresses its text's cards showed before its Create
    std::optional<std::string> src;        // its own address, once seen
    // On a page whose results carry an id: its result's id, which alone
    // names it from its arrival on.
    std::optional<std::string> tile_id;
};

// What a look found of one claim's card.
struct CardLook {
    bool found = false;
    bool ready = false;
    bool failed = false;  // never set on a ready card
    std::optional<std::string> src;
    std::string card_xp;  // a locator of the card as it stood at this look (for screenshots)
};

// The record of one page (one Flow project). One thread.
class CardBook {
public:
    // Cards are found by the description of the page in force.
    explicit CardBook(std::shared_ptr<const PageDescription> page) : page_(std::move(page)) {}

    // A new project: its cards start from none.
    void new_page() { peak_.clear(); }

    // A submission's card arrived: a claim on it.
    CardClaim accept(const std::string& prompt, const NewCard& card, const CardsBefore& before);

    CardOrder order() const { return order_; }

    // A claim with a tile id is looked up by that id (one more script call
    // when there are claims of both kinds).
    // One script call for every claim (the page's cards of each text),
    // looks in the order of `claims`, oldest submission first. A claim whose
    // card shows its address gets it here. Throws the browser's errors.
    std::vector<CardLook> look(webdriver::Browser& driver, const std::vector<CardClaim*>& claims);

    // The same, given what the page shows: `cards` holds, for each prompt
    // text of the claims (by card_text_for_prompt), its cards in page order.
    std::vector<CardLook> resolve(const std::vector<CardClaim*>& claims,
                                  const std::map<std::string, std::vector<CardState>>& cards);

private:
    std::vector<CardLook> look_by_text(webdriver::Browser& driver, const std::vector<CardClaim*>& claims);

    std::shared_ptr<const PageDescription> page_;
    CardOrder order_ = CardOrder::Unknown;
    // The most cards each text has shown: fewer now means a card has left
    // the page for a while, and counting positions would name the wrong one.
    std::map<std::string, int> peak_;
};

}  // namespace clipmill::flow
