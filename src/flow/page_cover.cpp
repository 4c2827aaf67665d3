/*
 * Asks the page in one script call whether a visible dialog other than the settings pane is open,
 * and makes one short line of its name or text. What the settings XPaths match goes into a set
 * together with its ancestors, so a dialog that merely wraps the pane is passed over too.
 */
#include "flow/page_cover.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "flow/control_text.hpp"

namespace clipmill::flow {

namespace {

// arguments[0]: the settings pane's XPaths (dialogs they match are the
// page's own and not in the way). Returns the first other visible dialog's
// accessible name or text, or null.
constexpr const char* FIND_MODAL = R"JS(
var own = new Set();
(arguments[0] || []).forEach(function (xp) {
  try {
    var r = document.evaluate(xp, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (var i = 0; i < r.snapshotLength; i++) {
      for (var n = r.snapshotItem(i); n; n = n.parentElement) own.add(n);
    }
  } catch (e) {}
});
var all = document.querySelectorAll('dialog[open], [role="dialog"], [role="alertdialog"], [aria-modal="true"]');
for (var i = 0; i < all.length; i++) {
  var d = all[i];
  if (own.has(d)) continue;
  var box = d.getBoundingClientRect();
  var style = getComputedStyle(d);
  if (box.width < 2 || box.height < 2 || style.visibility === 'hidden' || style.display === 'none') continue;
  var name = d.getAttribute('aria-label') || '';
  if (!name) {
    var by = d.getAttribute('aria-labelledby');
    var el = by ? document.getElementById(by.split(/\s+/)[0]) : null;
    name = el ? el.textContent : (d.innerText || d.textContent || '');
  }
  return name;
}
return null;
)JS";

// Counted in code points and without the ellipsis: a line of 80 stays whole, one of 81 keeps 80
// and gains "…".
constexpr std::size_t SHOWN_CHARS = 80;

}  // namespace

std::optional<std::string> modal_dialog_over_page(webdriver::Browser& driver, const PageDescription& page) {
    std::vector<std::string> own;
    for (const auto& c : page.candidates(Role::SettingsDialog)) {
        // The script runs each entry through document.evaluate, which understands XPath only.
        if (c.by == Candidate::By::XPath) own.push_back(c.value);
    }
    const auto v = driver.execute(FIND_MODAL, {nlohmann::json(own)});
    // Null means no dialog. A visible dialog without text gives an empty string, which is still
    // returned as a value, so callers must test for presence and not for emptiness.
    if (!v.is_string()) return std::nullopt;
    std::string line = page_text_form(v.get<std::string>());
    if (text::code_point_count(line) > SHOWN_CHARS) line = text::first_code_points(line, SHOWN_CHARS) + "…";
    return line;
}

}  // namespace clipmill::flow
