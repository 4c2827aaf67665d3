/*
 * Decides which names may become profile folders, when two names mean the same folder, and which
 * folders exist. A folder found on disk passes the same validity check as a typed name, so one
 * with a space in its name is not listed. same_profile_name holds the one rule for comparing
 * names; the listing, the spelling lookup and the list splitter go through it. Nothing is cached:
 * each lookup reads uc_profiles again from the current working directory.
 */
#include "core/profiles.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace clipmill {

Os this_os() {
#if defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOS;
#else
    return Os::Linux;
#endif
}

bool valid_profile_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    // The ranges are spelled out so that the locale has no say; a byte of a non-ASCII letter fails
    // them all.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    // A folder made on Linux travels: a device name could never be opened on Windows.
    return plain && !is_windows_device_name(name);
}

bool is_windows_device_name(std::string_view name) {
    // Windows ignores what follows the first dot, and trailing spaces before it.
    std::string base = text::ascii_lower(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    // The size test comes first, so base[3] exists: "com1" matches, while "com", "com0" and
    // "com10" do not.
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool same_profile_name(std::string_view a, std::string_view b, Os os) {
    if (os == Os::Linux) return a == b;
    return text::ascii_lower(a) == text::ascii_lower(b);
}

// The name is not checked here, and joining an absolute path would drop uc_profiles, so pass only
// a name that valid_profile_name accepts.
std::filesystem::path profile_dir_for(std::string_view name) {
    return std::filesystem::absolute(std::filesystem::path("uc_profiles") / u8path(name));
}

std::vector<std::string> list_profiles() {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing uc_profiles sets ec and gives an empty list; an error midway ends the loop with
    // the names found so far.
    for (std::filesystem::directory_iterator it(std::filesystem::absolute("uc_profiles", ec), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec)) continue;
        const std::string name = u8string(it->path().filename());
        if (valid_profile_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const bool a_default = same_profile_name(a, PROFILE_NAME);
        // When just one of the two is the default it sorts first; otherwise byte order decides, so
        // "Zed" comes before "alice".
        if (a_default != same_profile_name(b, PROFILE_NAME)) return a_default;
        return a < b;
    });
    return names;
}

std::string existing_profile_spelling(std::string_view name, Os os) {
    for (const std::string& existing : list_profiles()) {
        if (same_profile_name(existing, name, os)) return existing;
    }
    return std::string(name);
}

std::vector<std::string> split_profile_list(std::string_view text, Os os) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test is <= because start may equal the size: "A," ends with one empty part, which is
    // dropped before the break.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text::trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        const bool repeat =
            std::any_of(out.begin(), out.end(), [&](const std::string& seen) { return same_profile_name(seen, part, os); });
        if (!part.empty() && !repeat) out.push_back(part);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace clipmill
