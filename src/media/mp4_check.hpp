// Whether a downloaded file is an MP4 video from its first byte to its last,
// told from its top-level boxes alone: an error page, a poster image or a
// cut transfer served with a success status is no video.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace clipmill::media {

// Walks the file's top-level boxes: an `ftyp` first (and only there), a
// `moov` and an `mdat` among them, each box's size (32-bit, 64-bit
// `largesize`, or 0 for "to the end of the file") within the file, and the
// last box ending exactly at the file's end. No value when all holds; else why not, in a few words (for a
// log line). Reads only the box headers.
std::optional<std::string> mp4_problem(const std::filesystem::path& file);

}  // namespace clipmill::media
