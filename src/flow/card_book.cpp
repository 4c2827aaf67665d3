/*
 * Turns claims on result cards into looks at the cards that belong to them. A claim starts in
 * accept, and look later fills its address in through the pointer it is given, so the caller's
 * claims change as the page is polled. Claims with a tile id are read straight by locator, while
 * the rest go through look_by_text, which fetches the cards, and resolve, which assigns them
 * without touching the browser. Between calls the book keeps the page's order and the highest card
 * count per text, and resolve relies on both to place a claim by rank.
 */
#include "flow/card_book.hpp"

#include <algorithm>
#include <set>

#include "flow/result_cards.hpp"

namespace clipmill::flow {

namespace {

bool holds(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// `pos` counts from 0 and XPath from 1, so position 0 becomes "[1]". The parentheses make the
// index count over the whole set instead of within each parent element.
CardLook look_of(const PageDescription& page, const CardState& st, const std::string& prompt, std::size_t pos) {
    CardLook l;
    l.found = true;
    l.ready = st.ready;
    l.failed = st.failed;
    l.src = st.src;
    l.card_xp = "(" + card_set_xpath(page, prompt) + ")[" + std::to_string(pos + 1) + "]";
    return l;
}

}  // namespace

CardClaim CardBook::accept(const std::string& prompt, const NewCard& card, const CardsBefore& before) {
    // An arrival that could not tell the order leaves an order learned earlier in force.
    if (card.order != CardOrder::Unknown) order_ = card.order;
    int& peak = peak_[card_text_for_prompt(prompt)];
    peak = std::max(peak, card.count);
    CardClaim claim;
    claim.prompt = prompt;
    claim.rank = card.rank;
    claim.before_srcs = before.srcs;
    claim.tile_id = card.id;
    return claim;
}

std::vector<CardLook> CardBook::look(webdriver::Browser& driver, const std::vector<CardClaim*>& claims) {
    std::vector<CardClaim*> by_id, by_text;
    // Both lists keep the order of `claims`, which lets the merge below walk them with one counter
    // each.
    for (CardClaim* c : claims) (c->tile_id ? by_id : by_text).push_back(c);
    if (by_id.empty()) return look_by_text(driver, claims);

    // A result with an id is looked up by it alone; the same one call.
    std::vector<std::pair<std::string, std::string>> located;
    for (const CardClaim* c : by_id) {
        located.emplace_back(tile_xpath(*page_, *c->tile_id, c->prompt), prompt_xpath_in_card(*page_, c->prompt));
    }
    const auto sets = look_at_located_sets(driver, *page_, located);
    const std::vector<CardLook> text_looks = by_text.empty() ? std::vector<CardLook>{} : look_by_text(driver, by_text);
    std::vector<CardLook> looks(claims.size());
    std::size_t at_id = 0, at_text = 0;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        if (!claims[i]->tile_id) {
            looks[i] = text_looks[at_text++];
            continue;
        }
        const std::size_t k = at_id++;
        CardClaim& c = *claims[i];
        // No card for this id right now: the look stays at its defaults, with found false.
        if (k >= sets.size() || sets[k].empty()) continue;
        const CardState& st = sets[k].front();
        looks[i].found = true;
        looks[i].ready = st.ready;
        looks[i].failed = st.failed;
        looks[i].src = st.src;
        looks[i].card_xp = "(" + located[k].first + ")[1]";
        if (st.src && !c.src) c.src = st.src;
    }
    return looks;
}

std::vector<CardLook> CardBook::look_by_text(webdriver::Browser& driver, const std::vector<CardClaim*>& claims) {
    std::vector<std::string> texts;
    std::vector<std::string> prompts;
    for (const CardClaim* c : claims) {
        const std::string key = card_text_for_prompt(c->prompt);
        // Claims that share a text share one fetched set, and texts[i], prompts[i] and sets[i]
        // stay in step.
        if (std::find(texts.begin(), texts.end(), key) != texts.end()) continue;
        texts.push_back(key);
        prompts.push_back(c->prompt);
    }
    const auto sets = look_at_card_sets(driver, *page_, prompts);
    std::map<std::string, std::vector<CardState>> cards;
    for (std::size_t i = 0; i < texts.size(); ++i) cards[texts[i]] = sets[i];
    return resolve(claims, cards);
}

// Works in three passes, from the surest evidence to the weakest: known address, rank in the
// page's order, then first free card with an address. `used` keeps a card taken in one pass from
// being given out again.
std::vector<CardLook> CardBook::resolve(const std::vector<CardClaim*>& claims,
                                        const std::map<std::string, std::vector<CardState>>& cards) {
    std::vector<CardLook> looks(claims.size());
    std::set<std::string> claimed;
    // Gathered before any card is placed, so that a claim early in the list cannot take a card
    // whose address belongs to a later one.
    for (const CardClaim* c : claims) {
        if (c->src) claimed.insert(*c->src);
    }
    std::map<std::string, std::vector<bool>> used;
    for (const auto& [key, set] : cards) {
        used[key].assign(set.size(), false);
        // Raised before the passes, so the count they compare with includes this look.
        int& peak = peak_[key];
        peak = std::max(peak, static_cast<int>(set.size()));
    }
    static const std::vector<CardState> none;
    auto cards_of = [&](const std::string& key) -> const std::vector<CardState>& {
        const auto it = cards.find(key);
        return it == cards.end() ? none : it->second;
    };
    // A card that shows an address another claim holds, or one that was
    // there before this claim's Create, is someone else's.
    auto foreign = [&](const CardClaim& c, const CardState& st) {
        // A card that shows no address yet is never foreign; only its position speaks for it.
        return st.src && (claimed.count(*st.src) > 0 || holds(c.before_srcs, *st.src));
    };
    auto take = [&](CardClaim& c, CardLook& l, const CardState& st, const std::string& key, std::size_t pos) {
        l = look_of(*page_, st, c.prompt, pos);
        used[key][pos] = true;
        if (st.src && !c.src) {
            c.src = st.src;
            // Recorded at once, so the claims still to be placed in this same look see the address
            // as held.
            claimed.insert(*st.src);
        }
    };

    // The address, once known, is the card whatever its place.
    for (std::size_t i = 0; i < claims.size(); ++i) {
        CardClaim& c = *claims[i];
        if (!c.src) continue;
        const std::string key = card_text_for_prompt(c.prompt);
        const auto& set = cards_of(key);
        for (std::size_t p = 0; p < set.size(); ++p) {
            if (set[p].src == c.src && !used[key][p]) {
                take(c, looks[i], set[p], key, p);
                break;
            }
        }
    }

    // Then the place its rank has in the page's order.
    std::vector<std::size_t> unplaced;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        CardClaim& c = *claims[i];
        // A claim whose address is known but not on the page stays not found; its rank is not
        // tried instead.
        if (c.src) continue;
        const std::string key = card_text_for_prompt(c.prompt);
        const auto& set = cards_of(key);
        const int n = static_cast<int>(set.size());
        // With a peak of 3 and 2 cards now, every rank could point one card off, so no claim of
        // this text is placed by rank in this look.
        if (n < peak_[key]) continue;  // a card of this text is away; wait for it
        int pos = -1;
        if (order_ == CardOrder::OldestFirst) {
            pos = c.rank - 1;
        } else if (order_ == CardOrder::NewestFirst) {
            // With 3 cards, rank 1 (the oldest) is at position 2 and rank 3 at position 0.
            pos = n - c.rank;
        } else if (n == 1 && c.rank == 1) {
            // A lone card of rank 1 is at position 0 under either order, so the order need not be
            // known.
            pos = 0;
        } else {
            unplaced.push_back(i);
            continue;
        }
        // A rank beyond the cards shown falls outside the range, and the claim stays not found.
        if (pos < 0 || pos >= n || used[key][static_cast<std::size_t>(pos)]) continue;
        const auto p = static_cast<std::size_t>(pos);
        if (foreign(c, set[p])) continue;
        take(c, looks[i], set[p], key, p);
    }

    // An order the page has not shown yet and several cards of one text: a
    // claim takes the first card that shows an address nobody holds and that
    // was not there before its Create. Until then it waits; failure is not
    // told on a guess.
    for (std::size_t i : unplaced) {
        CardClaim& c = *claims[i];
        const std::string key = card_text_for_prompt(c.prompt);
        const auto& set = cards_of(key);
        for (std::size_t p = 0; p < set.size(); ++p) {
            if (used[key][p] || foreign(c, set[p])) continue;
            if (set[p].ready && set[p].src) {
                take(c, looks[i], set[p], key, p);
                break;
            }
            // A free card exists but cannot be told to be this claim's, so only found is set:
            // ready and failed stay false and card_xp empty. A later card in the loop may still be
            // taken and replace this look.
            looks[i].found = true;
        }
    }
    return looks;
}

}  // namespace clipmill::flow
