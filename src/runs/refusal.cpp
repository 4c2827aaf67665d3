#include "runs/refusal.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/text.hpp"
#include "flow/flow_pages.hpp"
#include "runs/run_text.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

// Arguments: the description's notices, its prompt box candidates, and
// whether to mark the notices now on the page as seen. A notice found by two
// candidates (or nested in another) is read once.
constexpr const char* SIGNALS_SCRIPT = R"JS(
var out = {alerts: [], unseen: [], title: document.title || '', page: '', status: 0};
var mark = arguments[2] === true;
function each(xps, fn) {
  for (var k = 0; k < xps.length; k++) {
    try {
      var r = document.evaluate(xps[k], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      for (var i = 0; i < r.snapshotLength; i++) fn(r.snapshotItem(i));
    } catch (e) {}
  }
}
var seen = [];
each(arguments[0], function (n) {
  if (seen.indexOf(n) >= 0) return;
  seen.push(n);
  var t = (n.innerText || n.textContent || '').trim();
  var old = n.__clipmillNoticeSeen === true;
  if (mark) n.__clipmillNoticeSeen = true;
  if (t) out.alerts.push(t.slice(0, 500));
  if (t && !old) out.unseen.push(t.slice(0, 500));
});
try {
  var nav = performance.getEntriesByType('navigation')[0];
  if (nav && nav.responseStatus) out.status = nav.responseStatus;
} catch (e) {}
var box = false;
each(arguments[1], function () { box = true; });
if (!box && document.body) out.page = (document.body.innerText || '').slice(0, 4000);
return out;
)JS";

// A prompt may hold any word, so the words are looked for only in Flow's own
// notices: toasts, the title, and the text of a page without the prompt box.
bool holds_any(const std::string& lowered, const std::vector<std::string>& words) {
    for (const auto& w : words) {
        if (lowered.find(text::to_lower(w)) != std::string::npos) return true;
    }
    return false;
}

// Alerts of `now` that were not on the page before (counted as a multiset,
// so a second toast of the same text still counts).
std::vector<std::string> new_alerts(const PageSignals& now, const PageSignals& before) {
    std::map<std::string, int> seen;
    for (const auto& a : before.alerts) ++seen[a];
    std::vector<std::string> fresh;
    for (const auto& a : now.alerts) {
        auto it = seen.find(a);
        if (it != seen.end() && it->second > 0) {
            --it->second;
        } else {
            fresh.push_back(a);
        }
    }
    return fresh;
}

}  // namespace

PageSignals read_page_signals(webdriver::Browser& driver, const flow::PageDescription& page, bool mark_seen) {
    const auto v = driver.execute(SIGNALS_SCRIPT, {nlohmann::json(page.values(flow::Role::Notices)),
                                                   nlohmann::json(page.values(flow::Role::PromptBox)), mark_seen});
    PageSignals s;
    if (!v.is_object()) return s;
    for (const auto& [key, into] : {std::pair{"alerts", &s.alerts}, std::pair{"unseen", &s.unseen}}) {
        if (!v.contains(key) || !v[key].is_array()) continue;
        for (const auto& a : v[key]) {
            if (a.is_string()) into->push_back(a.get<std::string>());
        }
    }
    if (v.contains("title") && v["title"].is_string()) s.title = v["title"].get<std::string>();
    if (v.contains("page") && v["page"].is_string()) s.page_text = v["page"].get<std::string>();
    if (v.contains("status") && v["status"].is_number()) s.status = v["status"].get<int>();
    return s;
}

RefusalKind classify_text(const flow::PageDescription& page, const std::string& text) {
    const std::string lowered = text::to_lower(text);
    if (holds_any(lowered, page.values(flow::Role::NoticeBlock))) return RefusalKind::Block;
    if (holds_any(lowered, page.values(flow::Role::NoticeCredits))) return RefusalKind::Credits;
    if (holds_any(lowered, page.values(flow::Role::NoticeLimit)) || holds_any(lowered, page.values(flow::Role::NoticePace)))
        return RefusalKind::Limit;
    return RefusalKind::None;
}

RefusalKind classify_refusal(const flow::PageDescription& page, const PageSignals& now, const PageSignals& before) {
    if (is_block_page(page, now)) return RefusalKind::Block;
    RefusalKind kind = RefusalKind::None;
    for (const auto& a : new_alerts(now, before)) {
        const RefusalKind k = classify_text(page, a);
        if (k == RefusalKind::Block) return k;
        if (k == RefusalKind::Credits || (k == RefusalKind::Limit && kind == RefusalKind::None)) kind = k;
    }
    return kind;
}

std::string refusal_text(const flow::PageDescription& page, const PageSignals& now, const PageSignals& before) {
    if (now.status == 429) return "HTTP 429";
    if (classify_text(page, now.title) == RefusalKind::Block) return now.title;
    if (classify_text(page, now.page_text) == RefusalKind::Block)
        return text::first_code_points(text::normalize_space(now.page_text), 300);
    for (const auto& a : new_alerts(now, before)) {
        if (classify_text(page, a) != RefusalKind::None) return text::normalize_space(a);
    }
    return {};
}

std::optional<std::string> browser_gone_reason(const std::exception& e) {
    const auto* be = dynamic_cast<const webdriver::BrowserError*>(&e);
    if (!be) return std::nullopt;
    if (be->session_lost()) return error_text(e);
    // chromedriver alive, Chrome gone: the driver words it in its message.
    const std::string lowered = text::to_lower(e.what());
    for (const char* sign : {"chrome not reachable", "not connected to devtools", "session deleted",
                             "target window already closed", "disconnected"}) {
        if (lowered.find(sign) != std::string::npos) return error_text(e);
    }
    return std::nullopt;
}

bool is_block_page(const flow::PageDescription& page, const PageSignals& now) {
    return now.status == 429 || classify_text(page, now.title) == RefusalKind::Block ||
           classify_text(page, now.page_text) == RefusalKind::Block;
}

SubmissionAnswer wait_card_or_refusal(webdriver::Browser& driver, const flow::PageDescription& page,
                                      const std::string& text, const PageSignals& before,
                                      const flow::CardsBefore& cards_before, Secs timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    SubmissionAnswer answer;
    // A refusal notice whose text was already showing before Create, on an
    // element that was not: the earlier toast may have gone as this one came,
    // or the page may have drawn the earlier one again. Only when no card
    // comes in the whole wait is it taken as this send's refusal.
    std::optional<std::pair<RefusalKind, std::string>> unsure;
    for (;;) {
        try {
            if (!answer.confirmed) answer.confirmed = flow::answer_generate_confirmation(driver, page);
            if (const auto card = flow::look_for_new_card(driver, page, text, cards_before)) {
                answer.kind = SubmissionAnswer::Kind::Card;
                answer.card = *card;
                return answer;
            }
            const PageSignals now = read_page_signals(driver, page);
            answer.refusal = classify_refusal(page, now, before);
            if (answer.refusal != RefusalKind::None) {
                answer.kind = SubmissionAnswer::Kind::Refused;
                answer.notice = refusal_text(page, now, before);
                return answer;
            }
            for (const auto& a : now.unseen) {
                const RefusalKind k = classify_text(page, a);
                if (k != RefusalKind::None && !unsure) unsure.emplace(k, text::normalize_space(a));
            }
        } catch (const std::exception& e) {
            if (browser_gone_reason(e)) throw;
        }
        if (Clock::now() >= deadline) {
            if (unsure) {
                answer.kind = SubmissionAnswer::Kind::Refused;
                answer.refusal = unsure->first;
                answer.notice = unsure->second;
            }
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

const char* refusal_key(RefusalKind k) {
    switch (k) {
        case RefusalKind::Limit: return "limit";
        case RefusalKind::Block: return "block";
        case RefusalKind::Credits: return "credits";
        case RefusalKind::None: break;
    }
    return "no_card";
}

}  // namespace clipmill::runs
