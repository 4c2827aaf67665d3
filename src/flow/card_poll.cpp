#include "flow/card_poll.hpp"

#include "core/text.hpp"
#include "flow/result_cards.hpp"

namespace clipmill::flow {

namespace {

// What one card shows, through the description's card_video and card_failed
// (each read from inside the card). The poster is read as written in the
// page (an empty attribute resolves to the page's own address through the
// property) and judged on our side, with the program's white space. A
// failure mark counts only in an element that neither holds nor sits inside
// the prompt's own element: the prompt is the user's text and may say anything.
constexpr const char* CARD_FUNCTIONS = R"JS(
function all(xp, ctx) {
  var out = [];
  try {
    var r = document.evaluate(xp, ctx || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (var i = 0; i < r.snapshotLength; i++) out.push(r.snapshotItem(i));
  } catch (e) {}
  return out;
}
function look(card, promptXp, marks, videos) {
  var v = null;
  for (var j = 0; j < videos.length && !v; j++) v = all(videos[j], card)[0] || null;
  var out = {poster: null, state: 0, src: null, failed: false};
  if (v) {
    out.poster = v.getAttribute('poster');
    out.state = v.readyState;
    var s = v.querySelector('source');
    var cand = v.currentSrc || v.src || (s && s.src) || '';
    if (/^https?:\/\//i.test(cand)) out.src = cand;
  }
  var prompts = all(promptXp, card);
  function outside(n) {
    for (var i = 0; i < prompts.length; i++) {
      if (prompts[i] === n || prompts[i].contains(n) || n.contains(prompts[i])) return false;
    }
    return true;
  }
  for (var k = 0; k < marks.length && !out.failed; k++) {
    var hits = all(marks[k], card);
    for (var h = 0; h < hits.length && !out.failed; h++) out.failed = outside(hits[h]);
  }
  return out;
}
)JS";

constexpr const char* SETS_BODY = R"JS(
var sets = arguments[0], marks = arguments[1], videos = arguments[2];
return sets.map(function (s) {
  return all(s[0]).map(function (c) { return look(c, s[1], marks, videos); });
});
)JS";

constexpr const char* ONE_BODY = R"JS(
var card = all(arguments[0])[0];
return card ? look(card, arguments[1], arguments[2], arguments[3]) : null;
)JS";

CardState state_of(const nlohmann::json& o) {
    CardState st;
    if (!o.is_object()) return st;
    const auto& poster = o.value("poster", nlohmann::json());
    const bool has_poster = poster.is_string() && !text::is_blank(poster.get_ref<const std::string&>());
    const auto& state = o.value("state", nlohmann::json());
    st.ready = has_poster || (state.is_number() && state.get<double>() >= 2);
    // Readiness comes first: a ready video is kept whatever else the card says.
    st.failed = !st.ready && o.value("failed", false);
    const auto& src = o.value("src", nlohmann::json());
    if (src.is_string() && !src.get_ref<const std::string&>().empty()) st.src = src.get<std::string>();
    return st;
}

}  // namespace

std::vector<std::vector<CardState>> look_at_card_sets(webdriver::Browser& driver, const PageDescription& page,
                                                      const std::vector<std::string>& prompt_texts) {
    std::vector<std::pair<std::string, std::string>> located;
    for (const auto& t : prompt_texts) located.emplace_back(card_set_xpath(page, t), prompt_xpath_in_card(page, t));
    return look_at_located_sets(driver, page, located);
}

std::vector<std::vector<CardState>> look_at_located_sets(
    webdriver::Browser& driver, const PageDescription& page,
    const std::vector<std::pair<std::string, std::string>>& located) {
    std::vector<std::vector<CardState>> sets(located.size());
    if (located.empty()) return sets;
    nlohmann::json args = nlohmann::json::array();
    for (const auto& [set, prompt] : located) args.push_back({set, prompt});
    const auto v = driver.execute(std::string(CARD_FUNCTIONS) + SETS_BODY,
                                  {args, nlohmann::json(page.values(Role::CardFailed)),
                                   nlohmann::json(page.values(Role::CardVideo))});
    if (!v.is_array()) return sets;
    for (std::size_t i = 0; i < sets.size() && i < v.size(); ++i) {
        if (!v[i].is_array()) continue;
        for (const auto& o : v[i]) sets[i].push_back(state_of(o));
    }
    return sets;
}

std::optional<CardState> look_at_card(webdriver::Browser& driver, const PageDescription& page,
                                      const std::string& card_xp, std::string_view prompt_text) {
    const auto v = driver.execute(std::string(CARD_FUNCTIONS) + ONE_BODY,
                                  {card_xp, prompt_xpath_in_card(page, prompt_text),
                                   nlohmann::json(page.values(Role::CardFailed)),
                                   nlohmann::json(page.values(Role::CardVideo))});
    if (!v.is_object()) return std::nullopt;
    return state_of(v);
}

}  // namespace clipmill::flow
