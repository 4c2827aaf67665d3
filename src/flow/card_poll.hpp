// One look at many result cards in one script call: the batch polls every
// prompt in flight each pass, and one round trip instead of several per card
// keeps the pass short however many prompts generate. The tests are those of
// the single-card operations: found, failed, video ready, http(s) address.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "webdriver/browser.hpp"

namespace clipmill::flow {

struct CardLook {
    bool found = false;
    bool failed = false;
    bool ready = false;
    std::optional<std::string> src;  // http(s) only
};

// One look per locator, in order. Throws the browser's errors, so that a
// browser that is gone is seen at once.
std::vector<CardLook> look_at_cards(webdriver::Browser& driver, const std::vector<std::string>& card_xps);

}  // namespace clipmill::flow
