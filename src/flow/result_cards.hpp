// Result cards: the locators of a prompt's cards, the wait for the first,
// and the single-card looks (video ready, failed, video address). A card is
// always named by a locator and found again at every look, so a card that
// Flow re-renders or moves is still found; which of several cards of one
// text is a submission's own is the CardBook's business. Nothing here logs.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

using Secs = std::chrono::duration<double>;

// The text a prompt's card shows on its button, as the locators compare it:
// the prompt as typed (typeable_prompt), with every run of white space (the
// program's set: no-break and the other Unicode spaces too) made one space
// and both ends trimmed, as the locators read the card's text.
std::string card_text_for_prompt(std::string_view prompt_text);

// Every card of the prompt's text, in document order: for each candidate of
// the description's card and card_prompt roles, "<card>[<prompt element>
// [normalize-space()=<text>]]", several joined as one union.
std::string card_set_xpath(const PageDescription& page, std::string_view prompt_text);

// "<prompt element>[normalize-space()=<text>]" (a union over the card_prompt
// candidates): the prompt's own element inside one of its cards.
std::string prompt_xpath_in_card(const PageDescription& page, std::string_view prompt_text);

// The result whose id (the description's tile_id_attribute) is `id` and
// whose prompt element shows `prompt_text`: each card candidate with both,
// joined as one union. An id alone could name another prompt's result on a
// page (or a description) whose ids are not what they seem.
std::string tile_xpath(const PageDescription& page, std::string_view id, std::string_view prompt_text);

// Every card on the page that holds a prompt element, whatever its text.
std::string any_card_xpath(const PageDescription& page);

// "(<card_set_xpath>)[1]": the first card of the text in document order; a
// pure function of the text. Two submissions of one text share it, so the
// runs follow their own card through a CardBook instead.
std::string card_xpath_for_prompt(const PageDescription& page, std::string_view prompt_text);

// The card locator once a card matches, polling every 0.2 s; no value when
// the time runs out (at once for a limit of zero or less). Errors of the
// page search reach the caller.
std::optional<std::string> wait_card_for_prompt(webdriver::Browser& driver, const PageDescription& page,
                                                std::string_view prompt_text,
                                                Secs timeout = std::chrono::seconds(TIMEOUT_CARD_APPEAR));

// True when the card's first video (the description's card_video) has a
// poster attribute that is not blank, or data for its current frame. Never
// throws.
bool js_card_has_video_ready(webdriver::Browser& driver, const PageDescription& page, const std::string& card_xp);

// The card video's http(s) address, polling every 0.25 s; no value when
// none turned up in time. Never throws.
std::optional<std::string> wait_video_src_http(webdriver::Browser& driver, const PageDescription& page,
                                               const std::string& card_xp,
                                               Secs timeout = std::chrono::seconds(TIMEOUT_GRAB_SRC));

// True when the card shows one of the description's failure marks
// (card_failed) outside the prompt's own element and its video is not ready.
// Never throws.
bool is_card_failed(webdriver::Browser& driver, const PageDescription& page, const std::string& card_xp,
                    std::string_view prompt_text);

}  // namespace clipmill::flow
