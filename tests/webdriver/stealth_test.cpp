// The pure parts of the disguise: marker renaming, the private driver copy,
// version texts, the Chrome options, and the screenshot decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "webdriver/base64.hpp"
#include "webdriver/errors.hpp"
#include "webdriver/stealth.hpp"

namespace clipmill::webdriver {
namespace {

namespace fs = std::filesystem;

const std::string MARKER = "cdc_adoQpoasnfa76pfcZLmcfl";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// A stand-in for the driver binary with the shapes of its page script.
std::string fake_driver() {
    std::string s("\x7f" "ELF\0\1binary", 12);
    s += "(function () {window." + MARKER + "_Array = window.Array;window." + MARKER + "_Object = window.Object;})";
    s += std::string("\0\0", 2) + "const Window = window." + MARKER + "_Window || window.Window;";
    s += "document.$cdc_asdjflasutopfhvcZLmcfl_ = 1;";  // the older document marker
    s += "not a marker: cdc_short_ and cdc_";
    return s;
}

TEST(DriverMarkers, EveryMarkerIsRenamedConsistentlyAtTheSameLength) {
    std::string bytes = fake_driver();
    const std::string before = bytes;
    EXPECT_EQ(rename_driver_markers(bytes), 4u);
    ASSERT_EQ(bytes.size(), before.size());
    EXPECT_EQ(bytes.find(MARKER), std::string::npos);
    EXPECT_EQ(bytes.find("$cdc_asdjfl"), std::string::npos);
    // The short look-alikes are left alone.
    EXPECT_NE(bytes.find("not a marker: cdc_short_ and cdc_"), std::string::npos);

    // The three uses of one marker still name one and the same property.
    const auto at = [&](const std::string& after) {
        const auto p = bytes.find(after);
        EXPECT_NE(p, std::string::npos) << after;
        return bytes.substr(p - MARKER.size(), MARKER.size());
    };
    const std::string a = at("_Array = window.Array");
    EXPECT_EQ(at("_Object = window.Object"), a);
    EXPECT_EQ(at("_Window || window.Window"), a);
    EXPECT_NE(a, MARKER);
    for (const char c : a) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << a;
    // Everything but the markers is untouched.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != before[i]) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(before[i])) || before[i] == '_') << i;
        }
    }
}

TEST(DriverMarkers, PrivateCopyIsMadeOnceAndRemadeWhenTheSourceChanges) {
    const fs::path dir = testkit::make_temp_dir("clipmill-driver-copy");
    const fs::path source = dir / "src" / "chromedriver";
    fs::create_directories(source.parent_path());
    write_all(source, fake_driver());

    const fs::path copy = patched_driver(source, dir / "private");
    const std::string first = read_all(copy);
    EXPECT_EQ(first.size(), fake_driver().size());
    EXPECT_EQ(first.find("cdc_adoQ"), std::string::npos);
    EXPECT_EQ(read_all(source), fake_driver()) << "the source binary must stay as it is";
#if !defined(_WIN32)
    EXPECT_TRUE((fs::status(copy).permissions() & fs::perms::owner_exec) != fs::perms::none);
#endif

    // Unchanged source: the same copy, not renamed again.
    EXPECT_EQ(patched_driver(source, dir / "private"), copy);
    EXPECT_EQ(read_all(copy), first);

    // A changed source (a driver update) makes a new copy of the new bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_all(source, fake_driver() + "v2");
    const fs::path again = patched_driver(source, dir / "private");
    const std::string second = read_all(again);
    EXPECT_EQ(second.size(), first.size() + 2);
    EXPECT_EQ(second.substr(second.size() - 2), "v2");
    EXPECT_EQ(second.find("cdc_adoQ"), std::string::npos);

    EXPECT_THROW(patched_driver(dir / "missing", dir / "private2"), BrowserError);
    fs::remove_all(dir);
}

TEST(BrowserVersion, MajorNumberFromVersionTexts) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)", 156},
        {"Google Chrome 120.0.6099.109 ", 120},
        {"156.0.8078.149", 156},
        {"9.1", 9},
        {"", std::nullopt},
        {"Chromium", std::nullopt},
        {"x86_64 build 12", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(major_version(text), want) << text;
}

TEST(BrowserVersion, RememberedVersionIsTheNextGuess) {
    const fs::path dir = testkit::make_temp_dir("clipmill-version");
    remember_browser_major(dir, 131);
    EXPECT_EQ(guess_browser_major(dir, "/nonexistent/chrome"), 131);
    EXPECT_EQ(normal_user_agent(131).find("HeadlessChrome"), std::string::npos);
    EXPECT_NE(normal_user_agent(131).find("Chrome/131.0.0.0 "), std::string::npos);
    fs::remove_all(dir);
}

TEST(ChromeOptions, StealthOptionsAreAddedAndMergedWithTheCallers) {
    nlohmann::json plain = {{"args", {"--headless=new"}}};
    add_stealth_options(plain);
    EXPECT_EQ(plain["excludeSwitches"], nlohmann::json::array({"enable-automation"}));
    EXPECT_EQ(plain["args"], nlohmann::json::array({"--headless=new", "--disable-blink-features=AutomationControlled"}));

    // Chrome keeps only the last of a repeated switch: merge into the caller's.
    nlohmann::json merged = {{"args", {"--disable-blink-features=Foo"}}, {"excludeSwitches", {"enable-logging"}}};
    add_stealth_options(merged);
    EXPECT_EQ(merged["args"], nlohmann::json::array({"--disable-blink-features=Foo,AutomationControlled"}));
    EXPECT_EQ(merged["excludeSwitches"], nlohmann::json::array({"enable-logging", "enable-automation"}));
}

TEST(ChromeOptions, HeadlessAndUserAgentSwitches) {
    EXPECT_TRUE(is_headless({"--a", "--headless=new"}));
    EXPECT_TRUE(is_headless({"--headless"}));
    EXPECT_FALSE(is_headless({"--headlessness", "--disable-gpu"}));
    EXPECT_TRUE(has_user_agent({"--user-agent=x"}));
    EXPECT_FALSE(has_user_agent({"--headless=new"}));
}

TEST(Base64, DecodesPaddedUnpaddedAndWrapped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg", "foob"},
        {"iVBO\r\nRw0K", std::string("\x89PNG\r\n", 6)}, {"AP8=", std::string("\x00\xff", 2)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_decode(in), out) << in;
    EXPECT_THROW(base64_decode("Zm9v!"), std::invalid_argument);
    EXPECT_THROW(base64_decode("Zg==Zg"), std::invalid_argument);
    EXPECT_THROW(base64_decode("Z"), std::invalid_argument);
}

}  // namespace
}  // namespace clipmill::webdriver
