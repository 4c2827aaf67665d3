/*
 * Converts between UTF-8 text and file system paths, and works out the folders the program uses.
 * The downloads, artifacts and resource folders share one struct behind a mutex; each is worked
 * out on first use unless init_program_folders or set_resource_dir has set it already. The profile
 * folder is not kept, but follows the working directory at each call.
 */
#include "core/paths.hpp"

#include <mutex>

#include "core/settings.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <climits>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace clipmill {

namespace {

struct Folders {
    std::mutex mutex;
    fs::path downloads;
    fs::path artifacts;
    fs::path resources;
};

// A local static is built at the first call, even when several threads make it at once.
Folders& folders() {
    static Folders f;
    return f;
}

}  // namespace

fs::path u8path(std::string_view utf8) {
    // char8_t tells the library that the bytes are UTF-8; from plain char, Windows would read them
    // in the ANSI code page.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string u8string(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

void ensure_dir(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return;
    fs::create_directories(p);
    // The return value of create_directories only tells whether something was made, so the outcome
    // is looked at again.
    if (!fs::is_directory(p)) {
        throw fs::filesystem_error("ensure_dir", p, std::make_error_code(std::errc::not_a_directory));
    }
}

// Overwrites both folders even when they are set, in the same objects whose references the getters
// hand out. It must therefore not run while another thread may be reading one.
void init_program_folders() {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    const fs::path cwd = fs::current_path();
    f.downloads = cwd / "Downloads";
    f.artifacts = cwd / "artifacts";
}

const fs::path& DOWNLOADS_DIR() {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    // Fixed at the first call: a later change of working directory does not move it until
    // init_program_folders runs again.
    if (f.downloads.empty()) f.downloads = fs::current_path() / "Downloads";
    return f.downloads;
}

const fs::path& ARTIFACTS_DIR() {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    if (f.artifacts.empty()) f.artifacts = fs::current_path() / "artifacts";
    return f.artifacts;
}

fs::path profile_dir() { return fs::absolute(fs::current_path() / "uc_profiles" / PROFILE_NAME); }

fs::path executable_dir() {
#if defined(_WIN32)
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result that fills the whole buffer means the path was cut short, so it is not used.
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return fs::path(buf).parent_path();
#elif defined(__APPLE__)
    char buf[PATH_MAX];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0) return {};
    std::error_code ec;
    // Follows symbolic links, so a program started through a link gets the folder of the real
    // file; if that fails, the path as reported is used.
    const fs::path p = fs::canonical(buf, ec);
    return ec ? fs::path(buf).parent_path() : p.parent_path();
#else
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p.parent_path();
#endif
}

fs::path resource_dir() {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    // If the executable's folder cannot be told, this stays empty and is tried again at the next
    // call; resource_path then gives a path relative to the working directory.
    if (f.resources.empty()) f.resources = executable_dir();
    return f.resources;
}

void set_resource_dir(const fs::path& dir) {
    auto& f = folders();
    std::lock_guard lock(f.mutex);
    f.resources = dir;
}

// An absolute `relative` replaces the folder, as path's operator/ does.
fs::path resource_path(std::string_view relative) { return resource_dir() / u8path(relative); }

std::string partial_suffix() {
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = static_cast<long>(::getpid());
#endif
    // Process 4321 gives ".4321.part". Threads of one process share the suffix, so they need
    // different names before it.
    std::string suffix = ".";
    suffix += std::to_string(pid);
    suffix += ".part";
    return suffix;
}

}  // namespace clipmill
