// Turning any text into an XPath 1.0 string literal, so labels, options and
// prompts can be embedded in locators whatever quotes they hold.
#pragma once
#include <string>
#include <string_view>

namespace clipmill::flow {

// 'text' when it holds no apostrophe; else "text" when it holds no double
// quote; else concat('a', "'", 'b', ...) split at every apostrophe.
std::string safe_xpath_literal(std::string_view s);

}  // namespace clipmill::flow
