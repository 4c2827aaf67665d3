// Result cards: the locator of a prompt's card, the wait for it, and the
// single-look tests the runs repeat (video ready, failed, video address).
// A card is always named by its locator and found again at every look, so a
// card that Flow re-renders or moves is still found. Nothing here logs.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

using Secs = std::chrono::duration<double>;

// "(//div[@data-index and .//button[normalize-space()=<prompt>]])[1]", with
// the prompt normalised as XPath's normalize-space() does (space, tab, CR and
// LF only); a pure function of the text.
std::string card_xpath_for_prompt(std::string_view prompt_text);

// The card locator once a card matches, polling every 0.2 s; no value when
// the time runs out (at once for a limit of zero or less). Errors of the
// page search reach the caller.
std::optional<std::string> wait_card_for_prompt(webdriver::Browser& driver, std::string_view prompt_text,
                                                Secs timeout = std::chrono::seconds(TIMEOUT_CARD_APPEAR));

// True when the card's first video has a poster attribute that is not blank,
// or data for its current frame. Never throws.
bool js_card_has_video_ready(webdriver::Browser& driver, const std::string& card_xp);

// The card video's http(s) address, polling every 0.25 s; no value when
// none turned up in time. Never throws.
std::optional<std::string> wait_video_src_http(webdriver::Browser& driver, const std::string& card_xp,
                                               Secs timeout = std::chrono::seconds(TIMEOUT_GRAB_SRC));

// Flow's failure marks, as XPath suffixes of a card's own locator.
const std::vector<std::string>& card_failure_suffixes();

// True when the card shows one of Flow's failure marks. Never throws.
bool is_card_failed(webdriver::Browser& driver, const std::string& card_xp);

}  // namespace clipmill::flow
