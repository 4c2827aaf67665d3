/*
 * Turns bad command-line input into one line of Vietnamese text, handed back as a value instead of
 * thrown; an empty optional means no problem was found. The checks look only at names and the file
 * system and create nothing. run_profile_problem builds on profile_name_problem, while the others
 * stand alone.
 */
#include "cli/input_checks.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/profiles.hpp"

namespace clipmill::cli {

namespace fs = std::filesystem;

std::optional<std::string> prompt_file_problem(const std::string& file) {
    std::error_code ec;
    // With an error code the call gives false instead of throwing, so a missing file passes here
    // and only a folder is reported.
    if (fs::is_directory(u8path(file), ec)) {
        return "Không đọc được file prompt " + file + ": đây là một thư mục, không phải file.";
    }
    return std::nullopt;
}

std::optional<std::string> work_folder_problem(const fs::path& dir) {
    std::error_code ec;
    const auto st = fs::status(dir, ec);
    // exists() is also false for a status that could not be read, so a failed look-up is not
    // reported as a file in the way.
    if (!fs::exists(st) || fs::is_directory(st)) return std::nullopt;
    return "Không dùng được thư mục " + u8string(dir.filename()) + ": " + u8string(dir) +
           " là một file, không phải thư mục.";
}

std::optional<std::string> profile_name_problem(const std::string& name) {
    if (valid_profile_name(name)) return std::nullopt;
    // The name is refused either way; this only picks the reason, since a device name can consist
    // of allowed letters alone.
    if (is_windows_device_name(name))
        return "Tên profile không hợp lệ: \"" + name + "\" (Windows dành tên này cho thiết bị).";
    return "Tên profile không hợp lệ: \"" + name + "\" (chỉ dùng chữ cái, chữ số, '-' và '_').";
}

std::optional<std::string> run_profile_problem(const std::string& name) {
    // Must come first: the name becomes part of a path below.
    if (auto bad = profile_name_problem(name)) return bad;
    std::error_code ec;
    if (fs::is_directory(profile_dir_for(name), ec)) return std::nullopt;
    return "Chưa có profile " + name + " (uc_profiles/" + name + "). Chạy 'clipmill-cli login --profile " + name +
           "' trước.";
}

std::optional<std::string> missing_videos_line(const std::vector<PromptItem>& items) {
    std::string names;
    for (const PromptItem& item : items) {
        std::error_code ec;
        if (fs::exists(u8path(item.target), ec)) continue;
        // Numbered by the item's own index, not its place in the list: items 2 and 5 missing give
        // "Prompt2, Prompt5".
        names += (names.empty() ? "" : ", ") + std::string("Prompt") + std::to_string(item.index);
    }
    if (names.empty()) return std::nullopt;
    return "Chưa có video, không ghép: " + names + ".";
}

}  // namespace clipmill::cli
