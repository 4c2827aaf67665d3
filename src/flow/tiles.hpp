// A tile's own download menu on a page that offers an upscaled file (the
// newer page): asking for the larger file, and the link that offers it once
// it is prepared. The tile is named by its locator (tile_xpath); the menu's
// locators come from the page description. Nothing here logs.
#pragma once
#include <optional>
#include <string>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// Whether the page offers an upscaled download at all.
bool offers_upscale(const PageDescription& page);

// Opens the tile's menu, then its download menu, and clicks the upscale
// item. True when the item was clicked; false when a step found nothing
// (the menus are closed again). Browser errors of a gone browser pass.
bool request_upscale(webdriver::Browser& driver, const PageDescription& page, const std::string& tile_xp);

// The http(s) address of the tile's upscaled file once its link is there;
// no value before. Throws the browser's errors.
std::optional<std::string> upscaled_link(webdriver::Browser& driver, const PageDescription& page,
                                         const std::string& tile_xp);

}  // namespace clipmill::flow
