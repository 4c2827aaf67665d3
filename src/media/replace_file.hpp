// Replacing one file by another in one step, the way a finished download is
// moved over its target.
#pragma once
#include <filesystem>

namespace clipmill::media {

// Moves `from` over `to` in one step: an existing `to` is overwritten and
// `from` no longer exists afterwards. Readers of `to` see the old file or the
// new one, never a mix. Throws std::system_error with the platform's
// description when it cannot be done; `to` is then left as it was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace clipmill::media
