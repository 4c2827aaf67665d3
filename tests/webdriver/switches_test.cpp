// The browser start's pure parts: the proxy text and the switch list of
// each platform.
#include <gtest/gtest.h>

#include "flow/browser_start.hpp"

namespace clipmill::flow {
namespace {

using Switches = std::vector<std::string>;

// Checks two functions against tables: normalize_proxy, which turns typed proxy text into a URL or
// nothing, and uc_switches, which builds the browser's switch list. The expected lists are joined
// from shared blocks by cat and compared as whole vectors, so order counts as much as content:
// base, headless, GPU, proxy, then --no-sandbox.
const Switches BASE = {
    "--user-data-dir=/p/uc_profiles/Varrow", "--no-first-run", "--no-default-browser-check",
    "--disable-notifications", "--disable-popup-blocking", "--disable-dev-shm-usage", "--window-size=1440,1600",
};
// A headless start shows pages a common desktop screen, never Chromium's
// headless 800x600; a headed one adds nothing to what Chrome shows.
const Switches HEADLESS_BASE = {
    "--user-data-dir=/p/uc_profiles/Varrow", "--no-first-run", "--no-default-browser-check",
    "--disable-notifications", "--disable-popup-blocking", "--disable-dev-shm-usage", "--window-size=1920,1080",
};
// The screen size repeats the --window-size in HEADLESS_BASE; change the two together.
const Switches HEADLESS = {"--headless=new", "--screen-info={1920x1080}"};
// Shared by the three platforms. The GL backend switch differs, so each case adds it after this
// block; with gpu false, a single --disable-gpu takes the place of both.
const Switches GPU5 = {"--enable-gpu", "--ignore-gpu-blocklist", "--enable-accelerated-video-decode",
                       "--enable-accelerated-video-encode", "--enable-zero-copy"};

// Joins the parts in the order given and keeps duplicates: cat({BASE, {"--disable-gpu"}}) gives 7
// + 1 = 8 switches.
Switches cat(std::initializer_list<Switches> parts) {
    Switches s;
    for (const auto& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
}

TEST(ProxyText, Normalisation) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   \t\n", std::nullopt},
        {"\u3000", std::nullopt},  // ideographic space is white space too
        {"1.2.3.4:8080", "http://1.2.3.4:8080"},
        {"  proxy.local:3128 ", "http://proxy.local:3128"},
        {"socks5://h:1080", "socks5://h:1080"},
        {" https://h:443\n", "https://h:443"},
        {"user:pw@h:1", "http://user:pw@h:1"},
    };
    // Optionals are compared, so an empty string would not pass for "no proxy". The conditional
    // keeps the message from dereferencing an empty input.
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_proxy(in), want) << (in ? *in : "(none)");
}

// Root is an argument, not read from the process, so the root rows give the same result under any
// account.
TEST(SwitchList, EveryPlatformAndSetting) {
    struct Case {
        const char* name;
        std::optional<std::string> proxy;
        bool headless;
        bool gpu;
        Platform platform;
        bool root;
        Switches want;
    };
    const std::vector<Case> cases = {
        {"windows, gpu", std::nullopt, false, true, Platform::Windows, false,
         cat({BASE, GPU5, {"--use-gl=angle", "--use-angle=d3d11"}})},
        {"linux, gpu", std::nullopt, false, true, Platform::Linux, false, cat({BASE, GPU5, {"--use-gl=egl"}})},
        {"macos, gpu", std::nullopt, false, true, Platform::MacOS, false, cat({BASE, GPU5, {"--use-gl=metal"}})},
        {"windows, no gpu", std::nullopt, false, false, Platform::Windows, false, cat({BASE, {"--disable-gpu"}})},
        {"headless, no gpu, proxy", " 10.0.0.1:8080 ", true, false, Platform::Windows, false,
         cat({HEADLESS_BASE, HEADLESS, {"--disable-gpu", "--proxy-server=http://10.0.0.1:8080"}})},
        {"headless, gpu, linux, proxy with scheme", "socks5://h:1", true, true, Platform::Linux, false,
         cat({HEADLESS_BASE, HEADLESS, GPU5, {"--use-gl=egl", "--proxy-server=socks5://h:1"}})},
        {"blank proxy gives no proxy switch", "   ", false, false, Platform::MacOS, false, cat({BASE, {"--disable-gpu"}})},
        {"linux as root", std::nullopt, true, false, Platform::Linux, true,
         cat({HEADLESS_BASE, HEADLESS, {"--disable-gpu", "--no-sandbox"}})},
        {"linux as root, proxy", "h:1", false, true, Platform::Linux, true,
         cat({BASE, GPU5, {"--use-gl=egl", "--proxy-server=http://h:1", "--no-sandbox"}})},
        {"root matters on linux only", std::nullopt, false, false, Platform::Windows, true, cat({BASE, {"--disable-gpu"}})},
        {"root on macos", std::nullopt, false, false, Platform::MacOS, true, cat({BASE, {"--disable-gpu"}})},
    };
    for (const auto& c : cases) {
        // A failed row does not end the loop; the name tells which one it was.
        EXPECT_EQ(uc_switches("/p/uc_profiles/Varrow", c.proxy, c.headless, c.gpu, c.platform, c.root), c.want)
            << c.name;
    }
}

// The blank in the folder name stays unquoted, because each switch is one whole argument.
TEST(SwitchList, ProfileFolderKeepsItsLetters) {
    const auto s = uc_switches(std::filesystem::path(u8"/tmp/hồ sơ/Varrow"), std::nullopt, false, false,
                               Platform::Linux, false);
    // Relies on the profile switch coming first in the list.
    EXPECT_EQ(s.front(), "--user-data-dir=/tmp/hồ sơ/Varrow");
}

}  // namespace
}  // namespace clipmill::flow
