// Finding the installed Chrome and reading its version without starting it.
#include "webdriver/chrome_finder.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace clipmill::webdriver {

namespace fs = std::filesystem;

namespace {

// Picks one Chrome program and its version by walking an ordered list of candidate paths.
// find_chrome builds that list from CLIPMILL_CHROME alone or from install_places, drops paths that
// are not regular files, and returns the first one whose version read_chrome_version can get.
// Order is therefore preference: an unreadable candidate is skipped, and the error comes only when
// the list runs out. An environment variable that is set but empty counts as unset, so it falls
// back to the install places.
std::optional<std::string> env_text(const char* name) {
#if defined(_WIN32)
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wname.c_str());
    if (!v || !*v) return std::nullopt;
    return u8string(fs::path(std::wstring(v)));
#else
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
#endif
}

// The error_code overload keeps a missing or unreachable path from throwing; it just counts as no
// file.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

#if defined(_WIN32)

// The default value of "App Paths\chrome.exe": where Chrome's installer
// records the program for the shell.
std::optional<fs::path> app_paths_entry(HKEY root) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
    DWORD size = 0;
    // This call passes no buffer and only learns the size in bytes; the second call fills a buffer
    // of that size.
    if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size includes the terminating null, so the string is cut at its first null; otherwise
    // the closing-quote test below would look at the null instead.
    value.resize(wcsnlen(value.c_str(), value.size()));
    // The entry is sometimes written with quotes around it.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return fs::path(value);
}

std::vector<fs::path> install_places() {
    std::vector<fs::path> places;
    // The per-user entry goes ahead of the machine-wide one, so it wins when both name a readable
    // Chrome.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (auto p = app_paths_entry(root)) places.push_back(*p);
    }
    const fs::path tail = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
        if (auto dir = env_text(var)) places.push_back(u8path(*dir) / tail);
    }
    return places;
}

#else

std::vector<fs::path> install_places() {
    std::vector<fs::path> places;
#if defined(__APPLE__)
    const fs::path app = fs::path("Google Chrome.app") / "Contents" / "MacOS" / "Google Chrome";
    places.push_back(fs::path("/Applications") / app);
    if (auto home = env_text("HOME")) places.push_back(u8path(*home) / "Applications" / app);
#else
    // Programs on the search path come before the two fixed paths below. The same program may be
    // listed twice, which only costs a second try after a failed one.
    for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
        if (auto p = which(name)) places.push_back(u8path(*p));
    }
    places.push_back("/usr/bin/chromium");
    places.push_back("/usr/bin/google-chrome");
#endif
    return places;
}

#endif

}  // namespace

std::optional<ChromeVersion> read_chrome_version(const fs::path& chrome) {
#if defined(_WIN32)
    // chrome.exe --version opens a window on Windows instead of printing; the
    // file's version resource holds the same four numbers.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(chrome.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(chrome.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof *info) {
        return std::nullopt;
    }
    // Each 32-bit half packs two parts, high word first: an MS value of 0x00830000 gives major 131
    // and minor 0.
    return ChromeVersion{static_cast<int>(HIWORD(info->dwFileVersionMS)), static_cast<int>(LOWORD(info->dwFileVersionMS)),
                         static_cast<int>(HIWORD(info->dwFileVersionLS)), static_cast<int>(LOWORD(info->dwFileVersionLS))};
#else
    // An exception, a non-zero exit and output without a four-part version all end as no value, so
    // find_chrome can go on to the next candidate.
    try {
        const proc::Captured r = proc::run_capture(u8string(chrome), {"--version"});
        if (r.exit_code != 0) return std::nullopt;
        return parse_chrome_version(r.out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
#endif
}

ChromeInstall find_chrome() {
    std::vector<fs::path> candidates;
    if (auto chosen = env_text("CLIPMILL_CHROME")) {
        // The user's choice stands alone: a wrong path is reported, never
        // replaced by some other Chrome behind their back.
        candidates.push_back(u8path(*chosen));
    } else {
        candidates = install_places();
    }
    for (const fs::path& c : candidates) {
        if (!is_file(c)) continue;
        if (auto v = read_chrome_version(c)) return ChromeInstall{c, *v};
    }
    // Also reached when CLIPMILL_CHROME names a missing file or one whose version cannot be read,
    // since it was then the sole candidate.
    throw BrowserError("session not created", NO_CHROME_TEXT);
}

}  // namespace clipmill::webdriver
