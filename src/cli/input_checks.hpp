// Checks of what the user gave the command line, each failing with one
// Vietnamese line that says what is wrong, before any work starts.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill::cli {

// Why `file` cannot be a prompt file (a folder, say), or nothing.
std::optional<std::string> prompt_file_problem(const std::string& file);

// Why the working folder `dir` (Downloads, artifacts, logs) cannot be used:
// something that is not a folder stands at its place. Nothing when it is a
// folder or missing (it is made then).
std::optional<std::string> work_folder_problem(const std::filesystem::path& dir);

// Why `name` (from --profiles or --profile) cannot name an account profile:
// it holds more than letters, digits, '-' and '_', or Windows keeps it for a
// device. Nothing when it can.
std::optional<std::string> profile_name_problem(const std::string& name);

// Why the account profile `name` cannot take part in a run: a bad name, or no
// folder uc_profiles/<name> (no sign-in done there). Nothing when it can.
std::optional<std::string> run_profile_problem(const std::string& name);

// The one line naming the prompts whose video is missing, or nothing when
// every prompt has one.
std::optional<std::string> missing_videos_line(const std::vector<PromptItem>& items);

}  // namespace clipmill::cli
