// Choosing the chromedriver for the Chrome found: the first candidate whose
// own version has Chrome's major number, else a download into the cache.
// Two programs on one working folder fetch one after the other under the
// cache's lock, and the second finds the first one's driver.
#include <algorithm>
#include <system_error>
#include <vector>

#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "webdriver/chrome_finder.hpp"
#include "webdriver/driver_fetch.hpp"

namespace clipmill::webdriver {

namespace fs = std::filesystem;

namespace {

constexpr const char* FETCH_LOCK_FILE = ".fetch.lock";

std::optional<ChromeVersion> driver_version(const fs::path& driver) {
    try {
        const proc::Captured r = proc::run_capture(u8string(driver), {"--version"});
        if (r.exit_code != 0) return std::nullopt;
        return parse_chrome_version(r.out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void say(LogSink* log, const std::string& who, const std::string& line) {
    if (log) log->log("[" + who + "] " + line);
}

// The candidate when its version matches Chrome's major; a mismatch or an
// unreadable version is one log line and no value.
std::optional<DriverChoice> try_candidate(const fs::path& driver, const std::string& origin, const ChromeInstall& chrome,
                                          LogSink* log, const std::string& who) {
    std::error_code ec;
    if (!fs::is_regular_file(driver, ec)) return std::nullopt;
    const auto v = driver_version(driver);
    if (!v) {
        say(log, who, "Bỏ qua chromedriver " + u8string(driver) + ": không đọc được phiên bản.");
        return std::nullopt;
    }
    if (v->major != chrome.version.major) {
        say(log, who,
            "Bỏ qua chromedriver " + v->text() + " (" + u8string(driver) + "): không hợp với Chrome " +
                chrome.version.text() + ".");
        return std::nullopt;
    }
    return DriverChoice{driver, *v, origin};
}

// The cache's drivers of Chrome's major version: Chrome's own version
// first, then the newest.
std::optional<DriverChoice> cached_driver(const fs::path& cache, const ChromeInstall& chrome, LogSink* log,
                                          const std::string& who) {
    std::vector<ChromeVersion> versions;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string name = u8string(it->path().filename());
        const auto v = parse_chrome_version(name);
        if (v && v->text() == name && v->major == chrome.version.major) versions.push_back(*v);
    }
    std::sort(versions.begin(), versions.end(), [&](const ChromeVersion& a, const ChromeVersion& b) {
        if ((a == chrome.version) != (b == chrome.version)) return a == chrome.version;
        return b < a;
    });
    for (const auto& v : versions) {
        if (auto c = try_candidate(cache / u8path(v.text()) / driver_file_name(), "cache", chrome, log, who)) return c;
    }
    return std::nullopt;
}

[[noreturn]] void fail_fetch(const ChromeInstall& chrome, const std::string& reason) {
    throw BrowserError("session not created", "Không tải được chromedriver cho Chrome " + chrome.version.text() + ": " +
                                                  reason + ". Đặt chromedriver " +
                                                  std::to_string(chrome.version.major) + " cạnh chương trình.");
}

}  // namespace

DriverChoice resolve_chromedriver(const ChromeInstall& chrome, LogSink* log, const std::string& who) {
    const fs::path cache = fs::current_path() / "uc_driver";
    if (auto c = try_candidate(resource_path(driver_file_name()), "resource", chrome, log, who)) return *c;
    if (auto c = cached_driver(cache, chrome, log, who)) return *c;
    if (auto found = which("chromedriver")) {
        if (auto c = try_candidate(u8path(*found), "PATH", chrome, log, who)) return *c;
    }

    std::unique_ptr<FileLock> lock;
    try {
        lock = FileLock::acquire(cache / FETCH_LOCK_FILE);
    } catch (const std::exception& e) {
        fail_fetch(chrome, std::string("không khóa được thư mục uc_driver (") + e.what() + ")");
    }
    // Another program may have finished the same fetch while this one waited.
    if (auto c = cached_driver(cache, chrome, nullptr, who)) return *c;
    try {
        DriverChoice d = fetch_chromedriver(chrome.version, cache, log, who);
        say(log, who, "Đã tải chromedriver " + d.version.text() + " vào " + u8string(d.path.parent_path()) + ".");
        return d;
    } catch (const DriverFetchError& e) {
        fail_fetch(chrome, e.what());
    }
}

}  // namespace clipmill::webdriver
