// Replacing one file by another in one step, the way a finished download is
// moved over its target.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace clipmill::media {

// Moves `from` over `to` in one step: an existing `to` is overwritten and
// `from` no longer exists afterwards. Readers of `to` see the old file or the
// new one, never a mix. Throws std::system_error with the platform's
// description when it cannot be done; `to` is then left as it was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Where a file that could not take its target's name is kept: the target's
// name with ".new" before its extension ("Prompt3.mp4" -> "Prompt3.new.mp4").
std::filesystem::path kept_aside_path(const std::filesystem::path& to);

struct PlacedFile {
    std::filesystem::path path;  // where the file is now: `to`, or beside it
    std::string error;           // why it is not at `to`; empty when it is
    bool at_target() const { return error.empty(); }
};

// For a file that must never be lost (a paid video that arrived whole):
// moves `from` over `to`, trying again for up to `patience` while `to`
// cannot be replaced (on Windows a player or ffmpeg holding the old file
// refuses it). When it still cannot, or `cancel` is set, the file is kept
// at kept_aside_path(to), or where it is when even that fails. Never
// removes `from`; never throws for a file-system error.
PlacedFile replace_or_keep_aside(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::chrono::milliseconds patience, const std::atomic<bool>* cancel = nullptr);

}  // namespace clipmill::media
