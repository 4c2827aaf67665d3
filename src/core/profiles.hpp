// Account profiles: every folder uc_profiles/<name> is one Google account's
// browser profile. PROFILE_NAME is the default and the only one a new user has.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipmill {

// The systems whose rules for file names differ here.
enum class Os { Windows, MacOS, Linux };
// The system this program was built for.
Os this_os();

// Letters, digits, '-' and '_' only (1 to 64 of them), and not a name that
// Windows keeps for a device: the name becomes a folder, so nothing that
// could climb out of uc_profiles, mean something to a shell or a file
// system, or not be made on one of the systems we run on is accepted.
bool valid_profile_name(std::string_view name);

// "con", "PRN", "aux", "nul", "com1" to "com9", "lpt1" to "lpt9", in any case
// and with or without an extension ("nul.txt"): Windows opens the device
// for such a name in any folder, so no folder of that name can be made.
bool is_windows_device_name(std::string_view name);

// True when `a` and `b` name one profile folder on `os`: Windows and macOS
// (by default) compare file names without regard to case, so "Varrow" and
// "varrow" are one account there and two on Linux. Profile names are ASCII.
bool same_profile_name(std::string_view a, std::string_view b, Os os = this_os());

// uc_profiles/<name> made absolute from the working directory now.
std::filesystem::path profile_dir_for(std::string_view name);

// Names of the profile folders that exist, sorted, PROFILE_NAME first.
std::vector<std::string> list_profiles();

// The name as the existing profile folder spells it, where the system sees
// them as one (typed "varrow" on Windows: "Varrow"); else `name` unchanged.
std::string existing_profile_spelling(std::string_view name, Os os = this_os());

// "A,B,C" → {"A","B","C"}, blanks trimmed, empty parts and repeats (the
// same profile on `os`) dropped; the first spelling is kept.
std::vector<std::string> split_profile_list(std::string_view text, Os os = this_os());

}  // namespace clipmill
