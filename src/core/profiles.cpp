#include "core/profiles.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace clipmill {

bool valid_profile_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::filesystem::path profile_dir_for(std::string_view name) {
    return std::filesystem::absolute(std::filesystem::path("uc_profiles") / u8path(name));
}

std::vector<std::string> list_profiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::absolute("uc_profiles", ec), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec)) continue;
        const std::string name = u8string(it->path().filename());
        if (valid_profile_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if ((a == PROFILE_NAME) != (b == PROFILE_NAME)) return a == PROFILE_NAME;
        return a < b;
    });
    return names;
}

std::vector<std::string> split_profile_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text::trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (!part.empty() && std::find(out.begin(), out.end(), part) == out.end()) out.push_back(part);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace clipmill
