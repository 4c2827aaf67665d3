#include "flow/card_arrival.hpp"

#include <algorithm>
#include <atomic>

#include "flow/result_cards.hpp"

namespace clipmill::flow {

namespace {

// Every card of the page by the text of its prompt element (the
// description's card_prompt), as a 32-bit FNV-1a hash of the text in the
// form the locators compare (every white space plain, runs collapsed): the order of the page is told by comparing these lists, which a page
// that draws its cards anew keeps. Arguments 2 and 3: the page's cards, and
// the prompt element's locators from inside a card; 4: the video's.
constexpr const char* PAGE_FUNCTIONS = R"JS(
function all(xp, ctx) {
  var out = [];
  try {
    var r = document.evaluate(xp, ctx || document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (var i = 0; i < r.snapshotLength; i++) out.push(r.snapshotItem(i));
  } catch (e) {}
  return out;
}
function hash(card) {
  var b = null;
  for (var k = 0; k < arguments_[3].length && !b; k++) {
    try {
      b = document.evaluate(arguments_[3][k], card, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    } catch (e) {}
  }
  var t = b ? (b.textContent || '').replace(/[\t-\r \u001c-\u001f\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/g, ' ').replace(/^ | $/g, '') : '';
  var h = 0x811c9dc5;
  for (var i = 0; i < t.length; i++) {
    h ^= t.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}
var arguments_ = arguments;
var cards = all(arguments[2]);
var idAttr = arguments[5];
function idOf(c) { return idAttr ? (c.getAttribute(idAttr) || '') : ''; }
)JS";

constexpr const char* NOTE_BODY = R"JS(
var mark = arguments[1];
var page = cards.map(function (c) { c.__clipmillMark = mark; return hash(c); });
var mine = all(arguments[0]);
var srcs = [];
mine.forEach(function (c) {
  var v = null;
  for (var k = 0; k < arguments_[4].length && !v; k++) v = all(arguments_[4][k], c)[0] || null;
  if (!v) return;
  var s = v.querySelector('source');
  var cand = v.currentSrc || v.src || (s && s.src) || '';
  if (/^https?:\/\//i.test(cand)) srcs.push(cand);
});
return {page: page, count: mine.length, srcs: srcs, ids: idAttr ? cards.map(idOf) : []};
)JS";

constexpr const char* LOOK_BODY = R"JS(
var mark = arguments[1];
var page = [], unmarked = [];
cards.forEach(function (c, i) {
  page.push(hash(c));
  if (c.__clipmillMark !== mark) unmarked.push(i);
});
var before = arguments[6] || [];
var fresh = [], withId = 0;
if (idAttr) {
  all(arguments[0]).forEach(function (c) {
    var id = idOf(c);
    if (id) withId++;
    if (id && before.indexOf(id) < 0 && fresh.indexOf(id) < 0) fresh.push(id);
  });
}
var seen = {}, dup = false;
if (idAttr) {
  cards.forEach(function (c) {
    var id = idOf(c);
    if (!id) return;
    if (seen[id]) dup = true;
    seen[id] = true;
  });
}
return {page: page, unmarked: unmarked, count: all(arguments[0]).length, fresh: fresh, dup: dup, with_id: withId};
)JS";

std::vector<std::uint32_t> hashes(const nlohmann::json& v) {
    std::vector<std::uint32_t> out;
    if (!v.is_array()) return out;
    for (const auto& h : v) out.push_back(h.is_number() ? h.get<std::uint32_t>() : 0);
    return out;
}

// A mark of its own for every note, so that a mark left by an earlier one
// never passes for this one.
std::string next_mark() {
    static std::atomic<unsigned long long> n{0};
    return "m" + std::to_string(++n);
}

// The attribute that carries a result's id on this page; empty where the
// description names none (results are then told apart by text and order).
std::string id_attribute(const PageDescription& page) {
    const auto& v = page.values(Role::TileIdAttribute);
    return v.empty() ? std::string() : v.front();
}

}  // namespace

CardsBefore note_cards_before_create(webdriver::Browser& driver, const PageDescription& page,
                                     std::string_view prompt_text) {
    CardsBefore before;
    before.mark = next_mark();
    const auto v = driver.execute(std::string(PAGE_FUNCTIONS) + NOTE_BODY,
                                  {card_set_xpath(page, prompt_text), before.mark, any_card_xpath(page),
                                   nlohmann::json(page.values(Role::CardPrompt)),
                                   nlohmann::json(page.values(Role::CardVideo)), id_attribute(page)});
    if (!v.is_object()) return before;
    before.page = hashes(v.value("page", nlohmann::json()));
    for (const auto& id : v.value("ids", nlohmann::json::array())) {
        if (id.is_string() && !id.get_ref<const std::string&>().empty()) before.ids.push_back(id.get<std::string>());
    }
    before.count = v.value("count", 0);
    for (const auto& s : v.value("srcs", nlohmann::json::array())) {
        if (s.is_string()) before.srcs.push_back(s.get<std::string>());
    }
    return before;
}

std::optional<NewCard> look_for_new_card(webdriver::Browser& driver, const PageDescription& page,
                                         std::string_view prompt_text, const CardsBefore& before) {
    const auto v = driver.execute(std::string(PAGE_FUNCTIONS) + LOOK_BODY,
                                  {card_set_xpath(page, prompt_text), before.mark, any_card_xpath(page),
                                   nlohmann::json(page.values(Role::CardPrompt)),
                                   nlohmann::json(page.values(Role::CardVideo)), id_attribute(page),
                                   nlohmann::json(before.ids)});
    if (!v.is_object()) return std::nullopt;
    const int count = v.value("count", 0);
    // Two results with one id: ids name nothing here, and the arrival is
    // told by counting, as on a page without ids.
    const bool dup = v.value("dup", false);
    // Results of the prompt's text that carry no id at all: the page does
    // not use the description's attribute, and the arrival is told by
    // counting, as on a page without ids.
    const bool carry_ids = v.value("with_id", 0) > 0 || !before.ids.empty();
    if (!id_attribute(page).empty() && !dup && carry_ids) {
        // A result whose id was not on the page before Create is this
        // Create's own; counts say nothing on a page that may take a tile
        // away for a while.
        const auto fresh = v.value("fresh", nlohmann::json::array());
        if (!fresh.is_array() || fresh.empty() || !fresh.front().is_string()) return std::nullopt;
        NewCard card;
        card.id = fresh.front().get<std::string>();
        for (std::size_t i = 1; i < fresh.size(); ++i) {
            if (fresh[i].is_string()) card.extra_ids.push_back(fresh[i].get<std::string>());
        }
        card.count = count;
        card.rank = count;
        return card;
    }
    if (count <= before.count) return std::nullopt;
    std::vector<int> unmarked;
    for (const auto& i : v.value("unmarked", nlohmann::json::array())) {
        if (i.is_number_integer()) unmarked.push_back(i.get<int>());
    }
    NewCard card;
    card.ids_unique = !dup;
    // Cards are never taken away, so the submission's card is the first one
    // past those noted; a second newcomer is a late card of an earlier send.
    card.rank = before.count + 1;
    card.count = count;
    card.order = order_from_arrival(before.page, hashes(v.value("page", nlohmann::json())), unmarked);
    return card;
}

CardOrder order_from_arrival(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& now,
                             const std::vector<int>& unmarked) {
    if (before.empty() || now.size() != before.size() + 1) return CardOrder::Unknown;
    const bool appended = std::equal(before.begin(), before.end(), now.begin());
    const bool prepended = std::equal(before.begin(), before.end(), now.begin() + 1);
    if (appended && !prepended) return CardOrder::OldestFirst;
    if (prepended && !appended) return CardOrder::NewestFirst;
    // Every card shows one text: only the card elements tell, when the page
    // kept them (one element without the mark: the new card).
    if (appended && prepended && unmarked.size() == 1) {
        if (unmarked[0] == 0) return CardOrder::NewestFirst;
        if (unmarked[0] == static_cast<int>(now.size()) - 1) return CardOrder::OldestFirst;
    }
    return CardOrder::Unknown;
}

}  // namespace clipmill::flow
