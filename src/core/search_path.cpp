// Program search on PATH, as a pure function and with this process's PATH.
#include "core/search_path.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/paths.hpp"

namespace clipmill {

namespace {

// The size test keeps the subtraction from wrapping. An empty suffix matches every string, which
// which_in relies on outside Windows.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Outside Windows a backslash is an ordinary character in a file name, so it must not count as a
// separator there.
bool is_separator(char c, bool windows_rules) { return c == '/' || (windows_rules && c == '\\'); }

// An absolute name (or, on Windows, one that carries a drive) is not joined
// to an entry: it stays itself whatever the entry.
bool is_rooted(std::string_view name, bool windows_rules) {
    if (name.empty()) return false;
    if (is_separator(name[0], windows_rules)) return true;
    // The drive letter alone is enough: "C:tool.exe" counts as rooted although no separator
    // follows the colon.
    if (windows_rules && name.size() >= 2 && name[1] == ':') {
        const char d = name[0];
        return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    }
    return false;
}

std::string join(const std::string& entry, const std::string& name, bool windows_rules) {
    // An empty entry yields the bare name, which the file test then resolves against the working
    // directory.
    if (entry.empty() || is_rooted(name, windows_rules)) return name;
    if (is_separator(entry.back(), windows_rules)) return entry + name;
    return entry + (windows_rules ? "\\" : "/") + name;
}

std::vector<std::string> split(const std::string& s, char sep) {
    // Like a plain split: an empty value is one empty entry, and so is every
    // pair of adjacent separators.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string::npos) {
            // After a trailing separator start equals the size, which substr allows: "a:" gives
            // "a" and "".
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string path_variable() {
#if defined(_WIN32)
    // The wide call keeps characters that the process's code page cannot hold.
    const wchar_t* v = _wgetenv(L"PATH");
    return v ? u8string(fs::path(std::wstring(v))) : std::string();
#else
    const char* v = std::getenv("PATH");
    // An unset PATH becomes an empty string, which split turns into one empty entry, so the name
    // is still tried once by itself.
    return v ? std::string(v) : std::string();
#endif
}

}  // namespace

std::optional<std::string> which_in(const std::string& name, const std::string& path_value, bool windows_rules,
                                    const std::function<bool(const std::string&)>& is_regular_file) {
    // The order is the priority inside one folder: with tool.exe and tool.cmd side by side,
    // tool.exe is found.
    static const std::array<std::string, 3> windows_exts = {".exe", ".bat", ".cmd"};
    static const std::array<std::string, 1> plain_exts = {""};
    const std::string* exts = windows_rules ? windows_exts.data() : plain_exts.data();
    const std::size_t ext_count = windows_rules ? windows_exts.size() : plain_exts.size();

    bool has_ext = false;
    // Outside Windows the only extension is empty and ends every name, so has_ext is true and the
    // name is used as given.
    for (std::size_t i = 0; i < ext_count; ++i) has_ext = has_ext || ends_with(name, exts[i]);

    // Folders are the outer loop, so an earlier entry wins whatever the extension: a tool.bat in
    // the first folder beats a tool.exe in the second.
    for (const std::string& entry : split(path_value, windows_rules ? ';' : ':')) {
        for (std::size_t i = 0; i < ext_count; ++i) {
            const std::string candidate = join(entry, has_ext ? name : name + exts[i], windows_rules);
            if (is_regular_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> which(const std::string& name) {
#if defined(_WIN32)
    constexpr bool windows_rules = true;
#else
    constexpr bool windows_rules = false;
#endif
    return which_in(name, path_variable(), windows_rules, [](const std::string& p) {
        std::error_code ec;
        // With an error code the test answers false instead of throwing, so a folder that cannot
        // be read is passed over and the search goes on.
        return std::filesystem::is_regular_file(u8path(p), ec);
    });
}

}  // namespace clipmill
