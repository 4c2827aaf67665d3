#include "flow/result_cards.hpp"

#include <thread>

#include "core/text.hpp"
#include "flow/xpath.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* READY_SCRIPT = R"JS(
var card = arguments[0];
if (!card) return false;
var v = card.querySelector('video');
if (!v) return false;
if (typeof v.poster === 'string' && v.poster.length > 0) return true;
return v.readyState >= 2;
)JS";

// Only the first non-empty candidate counts: a blob or data address in
// currentSrc hides an http address of a <source> child on purpose, since
// that address is not what the page is playing.
constexpr const char* SRC_SCRIPT = R"JS(
var card = arguments[0];
var v = card ? card.querySelector('video') : null;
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

std::string card_xpath_for_prompt(std::string_view prompt_text) {
    // The page compares against normalize-space() of the button, so the
    // prompt is normalised the same way: a prompt typed with a double blank,
    // a tab or a line break inside still names its own card. Trimming the
    // program's white space first keeps blanks at either end (also the
    // Unicode ones XPath does not know) out of the locator.
    const std::string wanted = text::normalize_space(text::trim(prompt_text));
    return "(//div[@data-index and .//button[normalize-space()=" + safe_xpath_literal(wanted) + "]])[1]";
}

std::optional<std::string> wait_card_for_prompt(wd::Browser& driver, std::string_view prompt_text, Secs timeout) {
    const std::string xp = card_xpath_for_prompt(prompt_text);
    const auto deadline = deadline_after(timeout);
    if (Clock::now() >= deadline) return std::nullopt;
    while (true) {
        if (!driver.find_all(wd::By::xpath(xp)).empty()) return xp;
        std::this_thread::sleep_for(200ms);
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

bool js_card_has_video_ready(wd::Browser& driver, const std::string& card_xp) {
    try {
        const wd::Element card = driver.find(wd::By::xpath(card_xp));
        const auto result = driver.execute(READY_SCRIPT, {card.to_json()});
        return result.is_boolean() && result.get<bool>();
    } catch (...) {
        return false;
    }
}

std::optional<std::string> wait_video_src_http(wd::Browser& driver, const std::string& card_xp, Secs timeout) {
    const auto deadline = deadline_after(timeout);
    if (Clock::now() >= deadline) return std::nullopt;
    while (true) {
        try {
            const wd::Element card = driver.find(wd::By::xpath(card_xp));
            const auto result = driver.execute(SRC_SCRIPT, {card.to_json()});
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

bool is_card_failed(wd::Browser& driver, const std::string& card_xp) {
    static const char* const suffixes[] = {
        "//*[contains(normalize-space(),'Failed Generation')]",
        "//*[contains(., 'Failed') and contains(@class,'sc-')]",
        "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'vi pham')]",
    };
    try {
        for (const char* suffix : suffixes) {
            if (!driver.find_all(wd::By::xpath(card_xp + suffix)).empty()) return true;
        }
    } catch (...) {
    }
    return false;
}

}  // namespace clipmill::flow
