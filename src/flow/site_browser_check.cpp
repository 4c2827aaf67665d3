/*
 * Tries a page description against the browser's own XPath engine, without clicking anything.
 * check_xpaths_in_browser compiles the XPaths that compilable_xpaths builds and throws one
 * SiteError listing those that failed. site_check instead counts what each candidate matches on
 * the page now open: probe turns a candidate into a small JSON object, COUNT_SCRIPT picks its way
 * of counting by that object's key, and the counts come back in a JSON report. The keys are a
 * contract between probe and the script, so a new one must be added to both.
 */
#include "flow/site_browser_check.hpp"

#include "core/text.hpp"
#include "flow/result_cards.hpp"
#include "flow/site_loader.hpp"
#include "flow/xpath.hpp"

namespace clipmill::flow {

namespace {

using json = nlohmann::json;

// A literal that fills any placeholder when only the XPath's form matters.
constexpr std::string_view SAMPLE = "x";

// All four names are filled whichever of them the template uses, so one call serves control, list
// and option templates alike.
std::string filled_with_sample(const std::string& tmpl) {
    return fill_xpath(tmpl, {{"label", SAMPLE}, {"list", SAMPLE}, {"option", SAMPLE}, {"option_lower", SAMPLE}});
}

// A failed evaluation comes back as [index, message]; the rest compiled.
constexpr const char* COMPILE_SCRIPT = R"JS(
var xps = arguments[0];
var bad = [];
for (var i = 0; i < xps.length; i++) {
  try {
    document.evaluate(xps[i], document, null, XPathResult.ANY_TYPE, null);
  } catch (e) {
    bad.push([i, String((e && e.message) || e)]);
  }
}
return bad;
)JS";

// Roles in table order, so a role's parent has been looked at before it.
constexpr const char* COUNT_SCRIPT = R"JS(
var roles = arguments[0];
var cardCtx = arguments[1];
function snap(xp, ctx) {
  return document.evaluate(xp, ctx, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
}
function firstOf(xps) {
  for (var i = 0; i < xps.length; i++) {
    try {
      var n = snap(xps[i], document);
      if (n.snapshotLength) return n.snapshotItem(0);
    } catch (e) {}
  }
  return null;
}
var found = {};
var out = {};
for (var i = 0; i < roles.length; i++) {
  var r = roles[i];
  var ctx = document;
  if (r.parent) {
    ctx = r.parent === 'card' ? (firstOf(cardCtx) || found.card || null) : (found[r.parent] || null);
  }
  var counts = [];
  var first = null;
  for (var k = 0; k < r.cands.length; k++) {
    var c = r.cands[k];
    if (c.xps) {
      if (!ctx) { counts.push(null); continue; }
      var n = 0, bad = false;
      for (var j = 0; j < c.xps.length; j++) {
        try {
          var s = snap(c.xps[j], ctx);
          n += s.snapshotLength;
          if (!first && s.snapshotLength) first = s.snapshotItem(0);
        } catch (e) { bad = true; }
      }
      counts.push(bad ? -1 : n);
    } else if (c.link !== undefined || c.plink !== undefined) {
      var m = 0;
      var links = document.querySelectorAll('a');
      for (var a = 0; a < links.length; a++) {
        var t = (links[a].innerText || '').trim();
        if (c.link !== undefined ? t === c.link : t.indexOf(c.plink) >= 0) {
          m++;
          if (!first) first = links[a];
        }
      }
      counts.push(m);
    } else if (c.addr !== undefined) {
      counts.push(location.href.toLowerCase().indexOf(c.addr.toLowerCase()) >= 0 ? 1 : 0);
    } else if (c.words !== undefined) {
      var w = c.words.toLowerCase(), held = 0;
      var els = document.body ? document.body.getElementsByTagName('*') : [];
      for (var e = 0; e < els.length; e++) {
        var kids = els[e].childNodes;
        for (var t = 0; t < kids.length; t++) {
          if (kids[t].nodeType === 3 && kids[t].nodeValue.toLowerCase().indexOf(w) >= 0) { held++; break; }
        }
      }
      counts.push(held);
    } else {
      counts.push(null);
    }
  }
  found[r.key] = first;
  out[r.key] = {name: r.name, counts: counts};
}
return {url: location.href, roles: out};
)JS";

std::string builtin_name(const PageDescription& page) {
    return page.page == "newer" ? "flow-site-newer.json (dựng sẵn)" : "flow-site.json (dựng sẵn)";
}

// Roles may come partly from a file and partly from the built-in description, so the name is
// chosen role by role and an error points at the place where that candidate is written.
std::string description_name(const PageDescription& page, Role r) {
    return page.from_file(r) ? page.source : builtin_name(page);
}

// What one candidate is counted by: XPaths from the page (or the parent
// role's element), link texts, an address word, or nothing (null).
json probe(const PageDescription& page, Role role, const Candidate& c, const std::optional<std::string>& prompt) {
    const RoleInfo& info = role_info(role);
    switch (c.by) {
        case Candidate::By::LinkText: return {{"link", c.value}};
        case Candidate::By::PartialLinkText: return {{"plink", c.value}};
        case Candidate::By::Text:
            // Looked for in the page's address, ignoring case, so its count is 1 or 0 and not a
            // number of elements.
            if (role == Role::SignedOut) return {{"addr", c.value}};
            // A word of the page: how many elements hold it in their own text.
            return {{"words", c.value}};
        case Candidate::By::XPath: break;
    }
    // An object without any key makes the script answer null, which keeps "not counted" apart from
    // a count of 0.
    if (info.kind == RoleKind::Step || role == Role::SettingList) return json::object();  // needs an open list
    if (role == Role::SettingControl) {
        // Every label the program looks for, each filled in.
        json xps = json::array();
        // The script adds up the matches of all XPaths in one list, so the candidate gets a single
        // count over all labels. An element matched by two of them counts twice.
        for (Role label : {Role::OutputsLabel, Role::AspectLabel, Role::ModelLabel}) {
            for (const auto& l : page.values(label)) xps.push_back(fill_xpath(c.value, {{"label", l}}));
        }
        return {{"xps", xps}};
    }
    if (role == Role::SettingGroup) {
        // Each label with each option of its group, as a send fills them.
        json xps = json::array();
        // A label is combined only with options of its own group. Two label texts and three option
        // texts give 6 XPaths for that group, all added into the candidate's one count.
        const std::pair<Role, Role> groups[] = {{Role::TypeLabel, Role::TypeVideo},
                                                {Role::ModeLabel, Role::ModeFrames},
                                                {Role::AspectLabel, Role::AspectLandscape},
                                                {Role::OutputsLabel, Role::OutputsOne}};
        for (const auto& [label, option] : groups) {
            for (const auto& l : page.values(label)) {
                for (const auto& o : page.values(option)) {
                    xps.push_back(fill_xpath(c.value, {{"label", l}, {"option", o}}));
                }
            }
        }
        return {{"xps", xps}};
    }
    if (role == Role::ModelItem) {
        json xps = json::array();
        // Every option text of every model the description knows is tried, so the count covers the
        // whole menu and not one chosen model.
        for (const auto& m : page.model_names()) {
            for (const auto& option : page.model_options(m)) xps.push_back(fill_xpath(c.value, {{"option", option}}));
        }
        return {{"xps", xps}};
    }
    if (role == Role::CardPrompt) {
        // The cards that hold this element, whatever their text.
        json xps = json::array();
        // With the element inside a predicate, the count is of cards: a card holding two matching
        // elements counts once for that card locator. The XPath starts from the document, which is
        // why site_check gives this role no parent.
        for (const auto& card : page.values(Role::Card)) xps.push_back(card + "[" + c.value + "]");
        return {{"xps", xps}};
    }
    return {{"xps", json::array({c.value})}};
}

}  // namespace

// Gives one entry per candidate, in the role's order. A link text or plain text leaves an empty
// string instead of being dropped, so an index here is also the candidate's index in the role.
std::vector<std::string> compilable_xpaths(const PageDescription& page, Role role) {
    const RoleInfo& info = role_info(role);
    std::vector<std::string> out;
    for (const Candidate& c : page.candidates(role)) {
        if (c.by != Candidate::By::XPath) {
            out.emplace_back();
            continue;
        }
        std::string xp = filled_with_sample(c.value);
        // Read as the code uses it: a step behind its list's locator, the
        // card's prompt inside a predicate of the card's locator.
        if (info.kind == RoleKind::Step && !page.values(*info.parent).empty())
            xp = filled_with_sample(page.values(*info.parent).front()) + xp;
        // Needs at least one Card candidate. Card "//div" and prompt ".//button" are compiled as
        // "//div[.//button]".
        if (role == Role::CardPrompt) xp = page.values(Role::Card).front() + "[" + xp + "]";
        out.push_back(std::move(xp));
    }
    return out;
}

// Collects every bad XPath before throwing, so one run shows them all. Errors of the script call
// itself reach the caller.
void check_xpaths_in_browser(webdriver::Browser& driver, const PageDescription& page) {
    std::vector<std::string> xps;
    // Runs parallel to xps. Empty entries are skipped, so a position in xps no longer tells the
    // candidate: for a role with a link text and then an XPath, only the XPath is sent, and its
    // entry here holds index 1, shown as 2 in the message.
    std::vector<std::pair<Role, std::size_t>> where;
    for (const RoleInfo& info : all_roles()) {
        const auto list = compilable_xpaths(page, info.role);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].empty()) continue;
            xps.push_back(list[i]);
            where.emplace_back(info.role, i);
        }
    }
    const json bad = driver.execute(COMPILE_SCRIPT, {json(xps)});
    if (!bad.is_array() || bad.empty()) return;
    std::vector<std::string> lines;
    for (const auto& b : bad) {
        // The reply is checked before use, and an entry of another form is passed over. A negative
        // index becomes a huge unsigned number and is stopped by the bounds check below.
        if (!b.is_array() || b.size() != 2 || !b[0].is_number_integer()) continue;
        const auto at = b[0].get<std::size_t>();
        if (at >= where.size()) continue;
        const auto [role, i] = where[at];
        // The browser's message may span lines and end in dots. It is folded to one line and loses
        // its final dots, since the line built below adds its own.
        std::string why = b[1].is_string() ? text::collapse_white_space(b[1].get<std::string>()) : std::string();
        while (!why.empty() && why.back() == '.') why.pop_back();
        // Quotes the candidate as the description has it, placeholders included, rather than the
        // filled form that was compiled, so it can be found in the file by its text.
        lines.push_back(description_name(page, role) + ": vai trò '" + role_info(role).key + "', mẫu " +
                        std::to_string(i + 1) + ": XPath không hợp lệ (" + page.values(role)[i] + ")" +
                        (why.empty() ? "" : ": " + why) + ".");
    }
    if (!lines.empty()) throw SiteError(std::move(lines));
}

// A count of 0 or more is the number of matches, -1 means one of the candidate's XPaths threw, and
// null means it was not counted, either for want of a key or because the parent's element is not
// on the page.
json site_check(webdriver::Browser& driver, const PageDescription& page, const std::optional<std::string>& prompt) {
    json roles = json::array();
    for (const RoleInfo& info : all_roles()) {
        json cands = json::array();
        for (const Candidate& c : page.candidates(info.role)) cands.push_back(probe(page, info.role, c, prompt));
        json r = {{"key", info.key}, {"name", info.name}, {"cands", cands}};
        // A role with a parent is counted within the first element found for that parent, not over
        // the whole page. The parent must come earlier in all_roles(), since the script has only
        // the elements found so far.
        if (info.parent && info.kind == RoleKind::Inside && info.role != Role::CardPrompt) {
            r["parent"] = role_info(*info.parent).key;
        }
        roles.push_back(std::move(r));
    }
    // The card of the step's prompt, when it is on the page, is where its
    // video and failure marks are counted; else the first card.
    json card_ctx = json::array();
    // Without a prompt the list stays empty and the script falls back to the first element it
    // found for the card role.
    if (prompt) card_ctx.push_back(card_xpath_for_prompt(page, *prompt));
    const json counted = driver.execute(COUNT_SCRIPT, {roles, card_ctx});
    // The four keys are there even when the script returned something other than an object; the
    // address is then empty and the roles are an empty object.
    json out = {{"page", page.page},
                {"description", page.source.empty() ? json(builtin_name(page)) : json(page.source)},
                {"url", counted.is_object() ? counted.value("url", "") : ""},
                {"roles", counted.is_object() && counted.contains("roles") ? counted["roles"] : json::object()}};
    if (prompt) out["prompt"] = *prompt;
    return out;
}

}  // namespace clipmill::flow
