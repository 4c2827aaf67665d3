/*
 * Works one tile's menus through the browser to ask for a larger file, then reads the link that
 * later appears inside that tile. The locators of each step are tried in the description's order,
 * and the first that can be clicked ends the step. No state is kept between calls: the tile is
 * found again by its XPath each time, so upscaled_link can be asked repeatedly after
 * request_upscale.
 */
#include "flow/tiles.hpp"

#include <chrono>
#include <thread>

#include "flow/role_match.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;

namespace {

constexpr auto MENU_WAIT = 3s;

// The link is read as the page holds it (its resolved href), through the
// description's upscale_link from inside the tile.
constexpr const char* LINK_SCRIPT = R"JS(
var tile = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!tile) return null;
for (var i = 0; i < arguments[1].length; i++) {
  try {
    var a = document.evaluate(arguments[1][i], tile, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    if (a && a.href && /^https?:\/\//i.test(a.href)) return a.href;
  } catch (e) {}
}
return null;
)JS";

// Only a time-out moves on to the next locator; other errors reach the caller. Each miss can cost
// the full MENU_WAIT, so three dead locators take about 9 s. An empty list gives false at once.
bool click_first(wd::Browser& driver, const std::vector<std::string>& xps, const std::optional<wd::Element>& root) {
    for (const auto& xp : xps) {
        try {
            wd::script_click(driver, wd::wait_clickable(driver, wd::By::xpath(xp), MENU_WAIT, root));
            std::this_thread::sleep_for(100ms);
            return true;
        } catch (const wd::TimeoutError&) {
        }
    }
    return false;
}

void close_menus(wd::Browser& driver) {
    try {
        driver.press_escape();
    } catch (const wd::BrowserError& e) {
        if (e.session_lost()) throw;
    }
}

}  // namespace

bool offers_upscale(const PageDescription& page) {
    return page.has(Role::TileMenu) && page.has(Role::UpscaleItem) && page.has(Role::UpscaleLink);
}

bool request_upscale(wd::Browser& driver, const PageDescription& page, const std::string& tile_xp) {
    const auto tiles = driver.find_all(wd::By::xpath(tile_xp));
    if (tiles.empty()) return false;
    // The menu button is looked for inside the tile, while the later items are searched without
    // that root.
    if (!click_first(driver, page.values(Role::TileMenu), tiles.front())) return false;
    // A page may show the sizes at once, or behind a download item first.
    if (page.has(Role::DownloadItem)) click_first(driver, page.values(Role::DownloadItem), std::nullopt);
    if (!click_first(driver, page.values(Role::UpscaleItem), std::nullopt)) {
        close_menus(driver);
        return false;
    }
    return true;
}

std::optional<std::string> upscaled_link(wd::Browser& driver, const PageDescription& page, const std::string& tile_xp) {
    const auto v = driver.execute(LINK_SCRIPT, {tile_xp, nlohmann::json(page.values(Role::UpscaleLink))});
    // The script's null, for a missing tile or link, becomes no value.
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

}  // namespace clipmill::flow
