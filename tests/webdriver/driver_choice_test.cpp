// The pure parts of choosing a driver: version texts, the index's pick, and
// taking the driver out of a zip laid out as the published ones are.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "driver_kit.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/chrome_finder.hpp"
#include "webdriver/driver_fetch.hpp"
#include "webdriver/driver_index.hpp"

namespace clipmill::webdriver {
namespace {

namespace fs = std::filesystem;

// Table test of parse_chrome_version: a text either yields one four-part version or nothing. The
// rows mix banners of browser and driver with near misses, so a change to the number scan has to
// keep both sides working.
TEST(ChromeVersionText, ParsesWhatTheProgramsPrint) {
    struct Case {
        const char* text;
        std::optional<ChromeVersion> want;
    };
    const std::vector<Case> cases = {
        {"Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.5", ChromeVersion{120, 0, 6099, 224}},
        {"Google Chrome 131.0.6778.85 \n", ChromeVersion{131, 0, 6778, 85}},
        {"ChromeDriver 120.0.6099.224 (3587067cf7b4b1ad4f6c3ed1ed1e4a1e8f3ef4c1-refs/branch-heads/6099@{#1761})",
         ChromeVersion{120, 0, 6099, 224}},
        {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)", ChromeVersion{156, 0, 8078, 149}},
        {"1.2.3.4", ChromeVersion{1, 2, 3, 4}},
        {"Google Chrome for Testing 99.0.4844.0", ChromeVersion{99, 0, 4844, 0}},
        // A three-part or five-part number is not a Chrome version.
        {"Chromium 120.0.6099", std::nullopt},
        {"v 1.2.3.4.5 then 7.8.9.10", ChromeVersion{7, 8, 9, 10}},
        // Digits inside a word do not start one ("x64", "v8").
        {"x64 build v8.1.2.3", std::nullopt},
        {"", std::nullopt},
        {"ChromeDriver was started successfully.", std::nullopt},
    };
    // SCOPED_TRACE puts the row's text into each failure message. The presence check is an ASSERT
    // because the lines after it dereference both optionals; a mismatch ends the test there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_chrome_version(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->text() : "none");
        if (got) {
            EXPECT_EQ(*got, *c.want) << got->text();
        }
    }
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((ChromeVersion{120, 0, 6099, 224}.text()), "120.0.6099.224");
}

// Builds one index entry in the published shape. With no platforms the chromedriver key is left
// out altogether, not written as an empty list, which is the shape the 113 row needs.
nlohmann::json entry(const std::string& version, const std::vector<std::string>& driver_platforms) {
    nlohmann::json drivers = nlohmann::json::array();
    for (const auto& p : driver_platforms) {
        // Version and platform are both part of the address, so the test below can rebuild the
        // expected address and notice a pick that pairs one entry's version with another's
        // download.
        drivers.push_back({{"platform", p}, {"url", "https://cdn.example/" + version + "/" + p + "/chromedriver-" + p + ".zip"}});
    }
    nlohmann::json downloads = {{"chrome", nlohmann::json::array({{{"platform", "linux64"}, {"url", "https://cdn.example/c.zip"}}})}};
    if (!driver_platforms.empty()) downloads["chromedriver"] = drivers;
    return {{"version", version}, {"revision", "1"}, {"downloads", downloads}};
}

// The order of preference is the exact version, then the highest patch of the same build, then the
// highest version of the same major, each counted only if it has a driver for the platform.
TEST(DriverIndex, PicksTheExactVersionElseTheNearestOfTheSameMajor) {
    const nlohmann::json index = {
        {"timestamp", "2024-01-01T00:00:00.000Z"},
        {"versions",
         nlohmann::json::array({
             entry("113.0.5672.0", {}),  // older entries have no chromedriver list
             entry("120.0.6099.5", {"linux64", "win64"}),
             entry("120.0.6099.71", {"linux64", "win64", "mac-arm64"}),
             entry("120.0.6099.109", {"win64"}),
             entry("120.0.6100.3", {"linux64"}),
             entry("120.0.6200.0", {"linux64"}),
             entry("121.0.6167.85", {"linux64"}),
         })}};
    const std::string text = index.dump();
    struct Case {
        ChromeVersion chrome;
        std::string platform;
        std::optional<std::string> want;
    };
    // Patches must compare as numbers. For 120.0.6099.200 on win64 the candidates are 5, 71 and
    // 109, and 109 wins, while a comparison as text would put 71 last. For build 6150 the answer
    // is 6200, so a fallback may be newer than the browser.
    const std::vector<Case> cases = {
        {{120, 0, 6099, 71}, "linux64", "120.0.6099.71"},      // exact
        {{120, 0, 6099, 109}, "linux64", "120.0.6099.71"},     // exact has no linux driver: highest patch of the build
        {{120, 0, 6099, 200}, "win64", "120.0.6099.109"},      // highest patch of the build
        {{120, 0, 6150, 1}, "linux64", "120.0.6200.0"},        // no such build: highest of the major
        {{120, 0, 6099, 71}, "mac-arm64", "120.0.6099.71"},
        {{113, 0, 5672, 0}, "linux64", std::nullopt},          // the entry has no chromedriver
        {{122, 0, 1, 1}, "linux64", std::nullopt},             // the major is not there
        {{121, 0, 6167, 85}, "win32", std::nullopt},           // not for this platform
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chrome.text() + " " + c.platform);
        const auto got = pick_driver_download(text, c.chrome, c.platform);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        // Both sides are known to be empty here, so there is no version or address to compare.
        if (!got) continue;
        EXPECT_EQ(got->version.text(), *c.want);
        EXPECT_EQ(got->url, "https://cdn.example/" + *c.want + "/" + c.platform + "/chromedriver-" + c.platform + ".zip");
    }
    // An index that cannot be read throws, whereas a readable one without a match returns nothing.
    // The rows cover text that is not JSON, a versions value that is no list, and a top level that
    // is no object.
    for (const char* bad : {"", "<html>not found</html>", "{\"versions\": 3}", "[1,2]"}) {
        EXPECT_THROW(pick_driver_download(bad, ChromeVersion{120, 0, 0, 0}, "linux64"), std::invalid_argument) << bad;
    }
}

TEST(DriverZip, TakesTheDriverFromItsFolderInTheZip) {
    const fs::path dir = testkit::make_temp_dir("clipmill-zip");
    // The body is 22 bytes of script and 200000 repeated ones, so the comparison below covers a
    // sizeable entry that compresses very well.
    const std::string program = "#!/bin/sh\necho driver\n" + std::string(200000, 'x');
    const fs::path zip = dir / "chromedriver-linux64.zip";
    testkit::write_zip(zip, {{"chromedriver-linux64/LICENSE.chromedriver", "license text"},
                             {"chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", "notices"},
                             {"chromedriver-linux64/chromedriver", program}});
    // The second argument is the path of the driver file itself, not a folder to unpack into. The
    // folder name inside the zip does not appear in the result.
    extract_driver_from_zip(zip, dir / "out");
    EXPECT_EQ(testkit::read_bytes(dir / "out"), program);

    // Not a zip at all, and a zip without the driver.
    std::ofstream(dir / "page.zip") << "<html><body>Not Found</body></html>";
    testkit::write_zip(dir / "other.zip", {{"chromedriver-linux64/LICENSE.chromedriver", "license text"}});
    // Both failures must arrive as DriverFetchError with a message, and must leave no output file
    // that a later run could take for a driver.
    for (const char* name : {"page.zip", "other.zip"}) {
        SCOPED_TRACE(name);
        try {
            extract_driver_from_zip(dir / name, dir / (std::string(name) + ".out"));
            ADD_FAILURE() << "no error";
        } catch (const DriverFetchError& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".out")));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace clipmill::webdriver
