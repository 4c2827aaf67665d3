// Turning any text into an XPath 1.0 string literal, so labels, options and
// prompts can be embedded in locators whatever quotes they hold.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace clipmill::flow {

// 'text' when it holds no apostrophe; else "text" when it holds no double
// quote; else concat('a', "'", 'b', ...) split at every apostrophe.
std::string safe_xpath_literal(std::string_view s);

// One locator for several alternatives: a union keeps document order and
// names each element once, so the page is asked once however many there are.
std::string xpath_union(const std::vector<std::string>& alternatives);

}  // namespace clipmill::flow
