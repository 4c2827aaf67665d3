// The public Chrome for Testing index of known-good versions: which
// chromedriver download serves a given Chrome on a given platform.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "webdriver/chrome_finder.hpp"

namespace clipmill::webdriver {

inline constexpr const char* DRIVER_INDEX_URL =
    "https://googlechromelabs.github.io/chrome-for-testing/known-good-versions-with-downloads.json";

// The index's name for the platform this program was built for: "win64",
// "win32", "mac-arm64", "mac-x64" or "linux64".
std::string driver_platform();

struct DriverDownload {
    ChromeVersion version;
    std::string url;
};

// From the index's JSON text: the chromedriver for `platform` of exactly
// `chrome`'s version, else the highest patch of its MAJOR.MINOR.BUILD, else
// the highest version of its MAJOR. No value when the index has none.
// Throws std::invalid_argument when the text is not such an index.
std::optional<DriverDownload> pick_driver_download(std::string_view index_json, const ChromeVersion& chrome,
                                                   const std::string& platform);

}  // namespace clipmill::webdriver
