#include "flow/page_recognition.hpp"

#include <set>
#include <thread>

#include "flow/flow_pages.hpp"

namespace clipmill::flow {

namespace wd = webdriver;

namespace {

constexpr const char* MARK_SCRIPT = R"JS(
var lists = arguments[0];
for (var i = 0; i < lists.length; i++) {
  for (var k = 0; k < lists[i].length; k++) {
    try {
      var r = document.evaluate(lists[i][k], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
      if (r.singleNodeValue) return i;
    } catch (e) {}
  }
}
return -1;
)JS";

}  // namespace

std::optional<std::size_t> recognise_page_now(wd::Browser& driver,
                                              const std::vector<std::shared_ptr<const PageDescription>>& pages) {
    nlohmann::json lists = nlohmann::json::array();
    for (const auto& p : pages) lists.push_back(p->values(Role::PageMark));
    const auto v = driver.execute(MARK_SCRIPT, {lists});
    if (!v.is_number_integer() || v.get<int>() < 0) return std::nullopt;
    return static_cast<std::size_t>(v.get<int>());
}

std::optional<std::size_t> recognise_page(wd::Browser& driver,
                                          const std::vector<std::shared_ptr<const PageDescription>>& pages,
                                          std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        try {
            if (auto found = recognise_page_now(driver, pages)) return found;
        } catch (const wd::TimeoutError&) {
            // A script that timed out on a page still loading: look again.
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::string page_in_use_text(const PageDescription& page) { return "Trang Flow: " + page.name + "."; }

std::shared_ptr<const PageDescription> reach_flow(wd::Browser& driver, const FlowSite& site,
                                                  std::chrono::milliseconds recognise_wait) {
    const auto pages = site.pages();
    std::shared_ptr<const PageDescription> in_use;
    std::set<std::string> loaded;
    // The description in force first: its address is where Flow was always entered.
    std::vector<std::shared_ptr<const PageDescription>> order = {site.page};
    for (const auto& p : pages) {
        if (p != site.page) order.push_back(p);
    }
    for (const auto& p : order) {
        const std::string url = site.start_url(*p);
        if (!loaded.insert(url).second) continue;
        driver.navigate(url);
        if (auto found = recognise_page(driver, pages, recognise_wait)) {
            in_use = pages[*found];
            break;
        }
        // Google's sign-in stands before every page kind alike: what
        // follows it is for the sign-in to settle, not another address.
        if (is_sign_in_address(site, driver.current_url())) return site.page;
    }
    if (!in_use) {
        in_use = site.page;
        // Back where the description in force begins, for its own steps
        // (and their errors) to say what is missing.
        if (loaded.size() > 1) driver.navigate(site.start_url(*in_use));
    }
    return in_use;
}

std::shared_ptr<const PageDescription> open_flow(wd::Browser& driver, const FlowSite& site, LogSink& logger,
                                                 const std::string& who, std::chrono::milliseconds recognise_wait) {
    const auto in_use = reach_flow(driver, site, recognise_wait);
    logger.log("[" + who + "] " + page_in_use_text(*in_use));
    if (in_use->has(Role::EntryLink)) click_create_with_flow(driver, *in_use, logger, who);
    dismiss_flow_changelog_if_present(driver, *in_use, logger, who);
    return in_use;
}

}  // namespace clipmill::flow
