#include "process_watch.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace clipmill::testkit {

namespace {

constexpr const char* TAG_NAME = "CLIPMILL_WEBDRIVER_TEST_TAG";

// Set before main(), while the program is still single-threaded, so every
// child (chromedriver, Chrome and Chrome's helpers) inherits it.
const std::string& tag() {
    static const std::string value = [] {
#if defined(_WIN32)
        return std::string();
#else
        std::string v = std::to_string(::getpid()) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        ::setenv(TAG_NAME, v.c_str(), 1);
        return std::string(TAG_NAME) + "=" + v;
#endif
    }();
    return value;
}
const bool tagged_at_start = !tag().empty();

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::vector<TaggedProcess> tagged_processes() {
    std::vector<TaggedProcess> found;
#if defined(__linux__)
    (void)tagged_at_start;
    const long self = static_cast<long>(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(name);
        if (pid == self) continue;
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        const std::string env = slurp(entry.path() / "environ");
        std::size_t pos = 0;
        bool ours = false;
        while (pos < env.size()) {
            const std::size_t end = env.find('\0', pos);
            const std::string item = env.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (item == tag()) {
                ours = true;
                break;
            }
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        if (!ours) continue;
        const auto open = stat.find('(');
        found.push_back({pid, open == std::string::npos ? "" : stat.substr(open + 1, close - open - 1)});
    }
#endif
    return found;
}

std::vector<TaggedProcess> tagged_processes_after(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = tagged_processes();
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string describe(const std::vector<TaggedProcess>& ps) {
    std::string s;
    for (const auto& p : ps) s += std::to_string(p.pid) + " " + p.name + "; ";
    return s;
}

}  // namespace clipmill::testkit
