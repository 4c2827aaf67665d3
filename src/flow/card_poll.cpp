#include "flow/card_poll.hpp"

#include "flow/result_cards.hpp"

namespace clipmill::flow {

namespace {

// The failure marks are the single-card test's own XPath suffixes, passed in; readiness reads the poster
// attribute (a resolved empty poster property would name the page itself).
constexpr const char* LOOK_SCRIPT = R"JS(
var xps = arguments[0];
var suffixes = arguments[1];
function first(xp) {
  try {
    return document.evaluate(xp, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  } catch (e) { return null; }
}
var out = [];
for (var i = 0; i < xps.length; i++) {
  var card = first(xps[i]);
  if (!card) { out.push({found: false}); continue; }
  var failed = false;
  for (var k = 0; k < suffixes.length && !failed; k++) failed = !!first(xps[i] + suffixes[k]);
  var v = card.querySelector('video');
  var ready = false, src = null;
  if (v) {
    var poster = v.getAttribute('poster');
    ready = (poster !== null && poster.trim().length > 0) || v.readyState >= 2;
    var s = v.querySelector('source');
    var cand = v.currentSrc || v.src || (s && s.src) || '';
    if (/^https?:\/\//i.test(cand)) src = cand;
  }
  out.push({found: true, failed: failed, ready: ready, src: src});
}
return out;
)JS";

}  // namespace

std::vector<CardLook> look_at_cards(webdriver::Browser& driver, const std::vector<std::string>& card_xps) {
    std::vector<CardLook> looks(card_xps.size());
    if (card_xps.empty()) return looks;
    const auto v = driver.execute(LOOK_SCRIPT, {nlohmann::json(card_xps), nlohmann::json(card_failure_suffixes())});
    if (!v.is_array()) return looks;
    for (std::size_t i = 0; i < looks.size() && i < v.size(); ++i) {
        const auto& o = v[i];
        if (!o.is_object()) continue;
        looks[i].found = o.value("found", false);
        looks[i].failed = o.value("failed", false);
        looks[i].ready = o.value("ready", false);
        if (o.contains("src") && o["src"].is_string() && !o["src"].get<std::string>().empty()) {
            looks[i].src = o["src"].get<std::string>();
        }
    }
    return looks;
}

}  // namespace clipmill::flow
