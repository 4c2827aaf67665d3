// Looks at result cards in one script call: the batch polls every prompt in
// flight each pass, and one round trip instead of several per card keeps the
// pass short however many prompts generate. A look reports what each card
// shows (video ready, http(s) address, failure marks); which card belongs to
// which submission is the CardBook's business.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

struct CardState {
    // A poster attribute that is not blank, or data for the current frame.
    bool ready = false;
    // A failure mark outside the prompt's own element (the prompt may hold
    // any words, "Failed" and "vi pham" among them), on a card that is not ready.
    bool failed = false;
    std::optional<std::string> src;  // the video's http(s) address
};

// Every card of each prompt text, in document order. Throws the browser's
// errors, so that a browser that is gone is seen at once.
std::vector<std::vector<CardState>> look_at_card_sets(webdriver::Browser& driver, const PageDescription& page,
                                                      const std::vector<std::string>& prompt_texts);

// The same for sets given by their locators: each pair is the set's
// locator and its prompt element's locator from inside a card.
std::vector<std::vector<CardState>> look_at_located_sets(
    webdriver::Browser& driver, const PageDescription& page,
    const std::vector<std::pair<std::string, std::string>>& sets);

// The card that `card_xp` names, whose prompt is `prompt_text`; no value when
// the page has no such card. Throws the browser's errors.
std::optional<CardState> look_at_card(webdriver::Browser& driver, const PageDescription& page,
                                      const std::string& card_xp, std::string_view prompt_text);

}  // namespace clipmill::flow
