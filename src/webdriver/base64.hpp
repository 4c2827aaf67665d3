// Base64 decoding of the screenshots the driver sends.
#pragma once
#include <string>
#include <string_view>

namespace clipmill::webdriver {

// Decodes standard base64 (padding optional, line breaks skipped). Throws
// std::invalid_argument on any other character.
std::string base64_decode(std::string_view in);

}  // namespace clipmill::webdriver
