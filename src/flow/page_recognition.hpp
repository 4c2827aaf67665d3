// Which of Flow's pages a browser has reached, told by each description's
// page_mark, and the way into Flow on it: the entry link of a page that has
// one, then the changelog popup. Accounts move from the older page to the
// newer one one at a time, so every browser looks for itself.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "flow/flow_site.hpp"
#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// One script call: the first description (in the given order) one of whose
// page_mark candidates matches the page now; no value when none does.
// Throws the browser's errors.
std::optional<std::size_t> recognise_page_now(webdriver::Browser& driver,
                                              const std::vector<std::shared_ptr<const PageDescription>>& pages);

// The same, looked for every 0.25 s up to `wait`.
std::optional<std::size_t> recognise_page(webdriver::Browser& driver,
                                          const std::vector<std::shared_ptr<const PageDescription>>& pages,
                                          std::chrono::milliseconds wait);

// Reaches Flow without entering it: each page kind's start address in turn
// (one address is loaded once) until a page is recognised; a page
// recognised as none is taken for the description in force (site.page),
// whose start address is then open. Returns the description in use; the
// browser's errors pass.
std::shared_ptr<const PageDescription> reach_flow(webdriver::Browser& driver, const FlowSite& site,
                                                  std::chrono::milliseconds recognise_wait = std::chrono::seconds(5));

// Opens Flow: each page kind's start address in turn (one address is loaded
// once) until a page is recognised, logs "[who] Trang Flow: {name}." and
// enters it (the entry link where the page has one, then the changelog).
// A page recognised as none is taken for the description in force
// (site.page), as before there were two. Returns the description in use.
// Throws what the entry throws (TimeoutError without an entry link).
std::shared_ptr<const PageDescription> open_flow(webdriver::Browser& driver, const FlowSite& site, LogSink& logger,
                                                 const std::string& who,
                                                 std::chrono::milliseconds recognise_wait = std::chrono::seconds(5));

// "Trang Flow: Flow trên flow.google.com."
std::string page_in_use_text(const PageDescription& page);

}  // namespace clipmill::flow
