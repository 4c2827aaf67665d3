// Reading the Chrome for Testing index: {"versions": [{"version": "...",
// "downloads": {"chromedriver": [{"platform": "...", "url": "..."}]}}]}.
// Versions before the index knew chromedriver have no "chromedriver" list.
#include "webdriver/driver_index.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace clipmill::webdriver {

// Chooses a chromedriver download from the index text in one pass. driver_platform gives a name
// fixed at build time, which pick_driver_download matches against the platform of each listed
// driver. The pass keeps three candidates of falling closeness to Chrome's version and returns the
// closest one filled, so the index need not be sorted.
std::string driver_platform() {
#if defined(_WIN32)
#if defined(_WIN64)
    return "win64";
#else
    return "win32";
#endif
#elif defined(__APPLE__)
#if defined(__aarch64__) || defined(__arm64__)
    return "mac-arm64";
#else
    return "mac-x64";
#endif
#else
    return "linux64";
#endif
}

std::optional<DriverDownload> pick_driver_download(std::string_view index_json, const ChromeVersion& chrome,
                                                   const std::string& platform) {
    // With exceptions off, broken text parses to a discarded value that fails is_object, so bad
    // JSON and a wrong shape both end in the same invalid_argument.
    const nlohmann::json index = nlohmann::json::parse(index_json, nullptr, /*allow_exceptions=*/false);
    if (!index.is_object() || !index.contains("versions") || !index["versions"].is_array()) {
        throw std::invalid_argument("not a Chrome for Testing index");
    }
    std::optional<DriverDownload> exact, same_build, same_major;
    for (const auto& entry : index["versions"]) {
        if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string()) continue;
        const auto v = parse_chrome_version(entry["version"].get<std::string>());
        if (!v || v->major != chrome.major) continue;
        const auto downloads = entry.find("downloads");
        if (downloads == entry.end() || !downloads->is_object()) continue;
        const auto drivers = downloads->find("chromedriver");
        if (drivers == downloads->end() || !drivers->is_array()) continue;
        std::optional<std::string> url;
        for (const auto& d : *drivers) {
            if (d.is_object() && d.value("platform", "") == platform && d.contains("url") && d["url"].is_string()) {
                url = d["url"].get<std::string>();
            }
        }
        if (!url) continue;
        const DriverDownload found{*v, *url};
        // Versions compare part by part as numbers. For Chrome 131.0.6778.85 and an index with
        // 131.0.6778.69, 131.0.6778.108 and 131.0.6790.2, exact stays empty, same_build ends as
        // 131.0.6778.108 and same_major as 131.0.6790.2, so 131.0.6778.108 is returned.
        if (*v == chrome) exact = found;
        if (v->minor == chrome.minor && v->build == chrome.build && (!same_build || same_build->version < *v)) {
            same_build = found;
        }
        if (!same_major || same_major->version < *v) same_major = found;
    }
    if (exact) return exact;
    if (same_build) return same_build;
    return same_major;
}

}  // namespace clipmill::webdriver
