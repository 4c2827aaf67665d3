// Account profiles: every folder uc_profiles/<name> is one Google account's
// browser profile. PROFILE_NAME is the default and the only one a new user has.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipmill {

// Letters, digits, '-' and '_' only (1 to 64 of them): the name becomes a
// folder, so nothing that could climb out of uc_profiles or mean something
// to a shell or a file system is accepted.
bool valid_profile_name(std::string_view name);

// uc_profiles/<name> made absolute from the working directory now.
std::filesystem::path profile_dir_for(std::string_view name);

// Names of the profile folders that exist, sorted, PROFILE_NAME first.
std::vector<std::string> list_profiles();

// "A,B,C" → {"A","B","C"}, blanks trimmed, empty parts and repeats dropped.
std::vector<std::string> split_profile_list(std::string_view text);

}  // namespace clipmill
