// The card a Create makes. Before Create the page's cards are noted (how many
// show the prompt's text, the video addresses they already show, every card's
// text in page order, and a mark on each card element); after Create only a
// card beyond those counts as the submission's own. Comparing the page before
// and after also tells whether Flow puts new cards first or last.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// Where a page puts a new card.
enum class CardOrder { Unknown, OldestFirst, NewestFirst };

struct CardsBefore {
    std::string mark;                 // set on every card element present
    std::vector<std::uint32_t> page;  // every card's prompt text (hashed), in page order
    int count = 0;                    // cards showing the prompt's text
    std::vector<std::string> srcs;    // the http(s) video addresses those cards show
    // On a page whose results carry an id (tiles): every result's id.
    std::vector<std::string> ids;
};

// The card of a submission once it is there.
struct NewCard {
    int rank = 1;   // among the cards of its text, counted from the oldest (1)
    int count = 1;  // cards of its text on the page now
    CardOrder order = CardOrder::Unknown;  // what this arrival told of the page's order
    // On a page whose results carry an id: the id of the result of the
    // prompt's text that was not there before Create. It names the result
    // for good, whatever the page does with its elements.
    std::optional<std::string> id = std::nullopt;
    // Further new results of its text (a Create that made more outputs than
    // asked for): paid for like the first.
    std::vector<std::string> extra_ids = {};
    // False when two results on the page carry one id: ids then name
    // nothing, and the description's id attribute is wrong for this page.
    bool ids_unique = true;
};

// One script call, just before Create. Throws the browser's errors.
CardsBefore note_cards_before_create(webdriver::Browser& driver, const PageDescription& page,
                                     std::string_view prompt_text);

// One look after Create: the new card once the prompt's text has more cards
// than before (on a page whose results carry an id: once a result of its
// text shows an id not noted before), else no value. Throws the browser's errors.
std::optional<NewCard> look_for_new_card(webdriver::Browser& driver, const PageDescription& page,
                                         std::string_view prompt_text, const CardsBefore& before);

// The page's order from one arrival: the page's cards before and now (one
// more), and the positions of the card elements that carry no mark. Unknown
// when the arrival cannot tell (a first card, several new ones, a page that
// drew its cards anew and shows only cards of one text).
CardOrder order_from_arrival(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& now,
                             const std::vector<int>& unmarked);

}  // namespace clipmill::flow
