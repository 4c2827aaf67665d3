// Finding a program on the search path.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace clipmill {

// The search as a pure function of its inputs: PATH's value, the platform's
// rules (Windows: ";" and the extensions ".exe", ".bat", ".cmd"; elsewhere
// ":" and the bare name) and a test for an existing regular file.
std::optional<std::string> which_in(const std::string& name, const std::string& path_value, bool windows_rules,
                                    const std::function<bool(const std::string&)>& is_regular_file);

// which_in with this process's PATH, this platform's rules and the real file system.
std::optional<std::string> which(const std::string& name);

}  // namespace clipmill
