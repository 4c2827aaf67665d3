#include "flow/result_cards.hpp"

#include <thread>

#include "core/text.hpp"
#include "flow/control_text.hpp"
#include "flow/card_poll.hpp"
#include "flow/flow_pages.hpp"
#include "flow/xpath.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The poster is read as written in the page, not through the `poster`
// property: the property resolves an empty attribute (which a card may carry
// while its video is still being made) to the page's own address, and the
// card would then look ready at once. Whether the attribute counts as set is decided on our side,
// with the program's white space.
constexpr const char* READY_SCRIPT = R"JS(
var card = arguments[0];
if (!card) return null;
var v = null;
for (var i = 0; i < arguments[1].length && !v; i++) {
  try {
    v = document.evaluate(arguments[1][i], card, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  } catch (e) {}
}
if (!v) return null;
return {poster: v.getAttribute('poster'), readyState: v.readyState};
)JS";

// Only the first non-empty candidate counts: a blob or data address in
// currentSrc hides an http address of a <source> child on purpose, since
// that address is not what the page is playing.
constexpr const char* SRC_SCRIPT = R"JS(
var card = arguments[0];
var v = null;
for (var i = 0; card && i < arguments[1].length && !v; i++) {
  try {
    v = document.evaluate(arguments[1][i], card, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  } catch (e) {}
}
if (!v) return null;
var s = v.querySelector('source');
var cand = v.currentSrc || v.src || (s && s.src) || '';
if (/^https?:\/\//i.test(cand)) return cand;
return null;
)JS";

Clock::time_point deadline_after(Secs timeout) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace

std::string card_text_for_prompt(std::string_view prompt_text) {
    // A page may show a no-break or other Unicode space of the prompt as a
    // plain one (a rich editor does) or keep it: both sides are compared
    // with every such space made plain, runs collapsed and the ends trimmed.
    return page_text_form(typeable_prompt(prompt_text));
}

namespace {

// The prompt element's text is compared as the page shows it, normalised.
std::vector<std::string> prompt_elements(const PageDescription& page, std::string_view prompt_text) {
    const std::string test = "[" + xpath_page_text() + "=" + safe_xpath_literal(card_text_for_prompt(prompt_text)) + "]";
    std::vector<std::string> out;
    for (const auto& element : page.values(Role::CardPrompt)) out.push_back(element + test);
    return out;
}

std::string cards_holding(const PageDescription& page, const std::vector<std::string>& inside) {
    std::vector<std::string> sets;
    for (const auto& card : page.values(Role::Card)) {
        for (const auto& element : inside) sets.push_back(card + "[" + element + "]");
    }
    return xpath_union(sets);
}

}  // namespace

std::string card_set_xpath(const PageDescription& page, std::string_view prompt_text) {
    return cards_holding(page, prompt_elements(page, prompt_text));
}

std::string prompt_xpath_in_card(const PageDescription& page, std::string_view prompt_text) {
    return xpath_union(prompt_elements(page, prompt_text));
}

std::string tile_xpath(const PageDescription& page, std::string_view id, std::string_view prompt_text) {
    // Only a page whose results carry an id has tile claims, and its
    // description must name the attribute (the loader checks it).
    const auto& attrs = page.values(Role::TileIdAttribute);
    if (attrs.empty()) return {};
    const std::string attr = attrs.front();
    std::vector<std::string> sets;
    const std::string with_id = "[@" + attr + "=" + safe_xpath_literal(id) + "]";
    for (const auto& card : page.values(Role::Card)) {
        for (const auto& element : prompt_elements(page, prompt_text)) sets.push_back(card + with_id + "[" + element + "]");
    }
    return xpath_union(sets);
}

std::string any_card_xpath(const PageDescription& page) { return cards_holding(page, page.values(Role::CardPrompt)); }

std::string card_xpath_for_prompt(const PageDescription& page, std::string_view prompt_text) {
    return "(" + card_set_xpath(page, prompt_text) + ")[1]";
}

std::optional<std::string> wait_card_for_prompt(wd::Browser& driver, const PageDescription& page,
                                                std::string_view prompt_text, Secs timeout) {
    const std::string xp = card_xpath_for_prompt(page, prompt_text);
    const auto deadline = deadline_after(timeout);
    if (Clock::now() >= deadline) return std::nullopt;
    while (true) {
        if (!driver.find_all(wd::By::xpath(xp)).empty()) return xp;
        std::this_thread::sleep_for(200ms);
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

bool js_card_has_video_ready(wd::Browser& driver, const PageDescription& page, const std::string& card_xp) {
    try {
        const wd::Element card = driver.find(wd::By::xpath(card_xp));
        const auto video = driver.execute(READY_SCRIPT, {card.to_json(), nlohmann::json(page.values(Role::CardVideo))});
        if (!video.is_object()) return false;
        const auto& poster = video.at("poster");
        if (poster.is_string() && !text::is_blank(poster.get_ref<const std::string&>())) return true;
        const auto& state = video.at("readyState");
        return state.is_number() && state.get<double>() >= 2;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> wait_video_src_http(wd::Browser& driver, const PageDescription& page,
                                               const std::string& card_xp, Secs timeout) {
    const auto deadline = deadline_after(timeout);
    if (Clock::now() >= deadline) return std::nullopt;
    while (true) {
        try {
            const wd::Element card = driver.find(wd::By::xpath(card_xp));
            const auto result = driver.execute(SRC_SCRIPT, {card.to_json(), nlohmann::json(page.values(Role::CardVideo))});
            if (result.is_string()) {
                auto src = result.get<std::string>();
                if (!src.empty()) return src;
            }
        } catch (...) {
        }
        std::this_thread::sleep_for(250ms);
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

bool is_card_failed(wd::Browser& driver, const PageDescription& page, const std::string& card_xp,
                    std::string_view prompt_text) {
    try {
        const auto look = look_at_card(driver, page, card_xp, prompt_text);
        return look && look->failed;
    } catch (...) {
    }
    return false;
}

}  // namespace clipmill::flow
