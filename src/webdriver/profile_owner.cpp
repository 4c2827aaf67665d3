// The owner named by Chrome's profile lock, as the process table shows it.
// A driver-started Chrome carries "--user-data-dir=<profile>" and a remote
// debugging switch on its command line and is a child of its chromedriver;
// one whose parent is no longer a chromedriver was left by a program that
// ended without quitting it (a crash, a kill -9).
#include "webdriver/profile_owner.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace clipmill::webdriver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Time a leftover Chrome gets to close on SIGTERM (it writes its profile
// then) before it and its helpers are killed.
constexpr auto END_GRACE = 5s;

#if !defined(_WIN32)

// The pid of "host-pid" when the host is this machine.
std::optional<long> lock_owner_pid(const fs::path& profile_dir) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(profile_dir / "SingletonLock", ec);
    if (ec) return std::nullopt;
    const std::string text = target.string();
    const auto dash = text.rfind('-');
    if (dash == std::string::npos) return std::nullopt;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    if (text.substr(0, dash) != host) return std::nullopt;
    try {
        return std::stol(text.substr(dash + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool on_profile(const proc::ProcessInfo& p, const fs::path& profile_dir) {
    std::error_code ec;
    const std::string plain = "--user-data-dir=" + u8string(profile_dir);
    const fs::path canonical = fs::weakly_canonical(profile_dir, ec);
    const std::string resolved = "--user-data-dir=" + u8string(ec ? profile_dir : canonical);
    for (const auto& a : p.args) {
        if (a == plain || a == resolved) return true;
    }
    return false;
}

bool started_by_driver(const proc::ProcessInfo& p) {
    for (const auto& a : p.args) {
        if (a.starts_with("--remote-debugging-port") || a.starts_with("--remote-debugging-pipe")) return true;
    }
    return false;
}

bool is_chromedriver(const proc::ProcessInfo& p) {
    if (p.args.empty()) return false;
    return u8string(u8path(p.args[0]).filename()).find("chromedriver") != std::string::npos;
}

// The live Chrome named by the lock, running on this profile.
std::optional<proc::ProcessInfo> live_owner(const fs::path& profile_dir) {
    const auto pid = lock_owner_pid(profile_dir);
    if (!pid) return std::nullopt;
    auto info = proc::process_info(*pid);
    if (!info || !on_profile(*info, profile_dir)) return std::nullopt;
    return info;
}

bool same_process_alive(const proc::ProcessInfo& p) {
    const auto now = proc::process_info(p.pid);
    return now && now->start_time == p.start_time;
}

// A helper of the browser `root`: its own program, or a Chrome process
// type (renderer, zygote, GPU ...), which Chrome runs from its own file.
bool chrome_helper(const proc::ProcessInfo& p, const proc::ProcessInfo& root) {
    if (!p.args.empty() && !root.args.empty() && p.args[0] == root.args[0]) return true;
    for (const auto& a : p.args) {
        if (a.starts_with("--type=")) return true;
    }
    return false;
}

// The browser and its helpers below it, parents first; anything else that
// it started is left alone.
std::vector<proc::ProcessInfo> browser_tree(const proc::ProcessInfo& root) {
    const auto all = proc::list_processes();
    std::vector<proc::ProcessInfo> tree{root};
    std::set<long> seen{root.pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& p : all) {
            if (p.parent == tree[i].pid && chrome_helper(p, root) && seen.insert(p.pid).second) tree.push_back(p);
        }
    }
    return tree;
}

#endif

}  // namespace

bool profile_held_by_live_chrome(const fs::path& profile_dir) {
#if defined(_WIN32)
    // Chrome keeps "lockfile" open without sharing while it runs; once it is
    // gone the file can be opened again.
    const fs::path lock = profile_dir / "lockfile";
    std::error_code ec;
    if (!fs::exists(lock, ec)) return false;
    HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
#else
    if (live_owner(profile_dir)) return true;
    // A lock of another machine (a profile on a shared folder) cannot be
    // checked from here; Chrome counts it as held, and so do we.
    const auto pid = lock_owner_pid(profile_dir);
    std::error_code ec;
    return !pid && fs::is_symlink(fs::symlink_status(profile_dir / "SingletonLock", ec));
#endif
}

bool end_orphaned_chrome(const fs::path& profile_dir, LogSink* log, const std::string& who) {
#if defined(_WIN32)
    // Every driver and browser of ours lives in a job object that closes
    // with our process, so a killed program leaves no browser behind.
    (void)profile_dir;
    (void)log;
    (void)who;
    return false;
#else
    const auto owner = live_owner(profile_dir);
    if (!owner || !started_by_driver(*owner)) return false;
    if (const auto parent = proc::process_info(owner->parent); parent && is_chromedriver(*parent)) return false;

    const auto tree = browser_tree(*owner);
    ::kill(static_cast<pid_t>(owner->pid), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + END_GRACE;
    while (same_process_alive(*owner) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    for (const auto& p : tree) {
        if (same_process_alive(p)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    }
    const auto gone_by = std::chrono::steady_clock::now() + 5s;
    while (same_process_alive(*owner) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
    if (log) {
        log->log("[" + who + "] Đã đóng Chrome còn sót lại trên profile (pid " + std::to_string(owner->pid) +
                 ", chromedriver của nó không còn).");
    }
    return true;
#endif
}

}  // namespace clipmill::webdriver
