// Which Chrome the program drives and which chromedriver drives it: the
// browser's install place and version, and a driver of the same major
// version from beside the program, the driver cache, the search path or,
// failing all, downloaded from the public Chrome for Testing index.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/log_sink.hpp"
#include "webdriver/errors.hpp"

namespace clipmill::webdriver {

struct ChromeVersion {
    int major = 0, minor = 0, build = 0, patch = 0;
    std::string text() const;  // "MAJOR.MINOR.BUILD.PATCH"
    auto operator<=>(const ChromeVersion&) const = default;
};

// The first four-part version in a `--version` text ("Chromium 120.0.6099.224
// built on ...", "Google Chrome 131.0.6778.85", "ChromeDriver 120.0.6099.224
// (...)"); no value when there is none.
std::optional<ChromeVersion> parse_chrome_version(std::string_view version_output);

struct ChromeInstall {
    std::filesystem::path path;
    ChromeVersion version;
};

// The text of the error when no Chrome is found.
inline constexpr const char* NO_CHROME_TEXT = "Không tìm thấy Google Chrome. Cài Chrome hoặc đặt CLIPMILL_CHROME.";

// CLIPMILL_CHROME when set, else this platform's usual install places; the
// version is read without opening a window. Throws BrowserError with
// NO_CHROME_TEXT when there is no Chrome whose version can be read.
ChromeInstall find_chrome();

// The version of a Chrome program (Windows: its version resource; elsewhere
// its `--version` output), or no value.
std::optional<ChromeVersion> read_chrome_version(const std::filesystem::path& chrome);

struct DriverChoice {
    std::filesystem::path path;
    ChromeVersion version;
    std::string origin;  // "resource", "cache", "PATH", "download"
};

// Finds or fetches a chromedriver matching `chrome`; `log` may be null.
// Candidates: the resource folder, the cache uc_driver/<version>/ in the
// working folder, the search path; each is used only when its own
// `--version` names Chrome's major version. Else the driver is downloaded
// into the cache. Throws BrowserError with the Vietnamese text on failure.
DriverChoice resolve_chromedriver(const ChromeInstall& chrome, LogSink* log, const std::string& who);

}  // namespace clipmill::webdriver
