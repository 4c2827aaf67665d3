// Titles and texts of the boxes that report a merge, shared by the window and
// the command-line front end.
#pragma once
#include <string>

namespace clipmill::media {

inline constexpr const char* MERGE_NOT_ENOUGH_TITLE = "Chưa đủ video";
inline constexpr const char* MERGE_NOT_ENOUGH_TEXT = "Cần ít nhất 2 video để ghép.";
// The same text on every system: the shipped program carries ffmpeg.exe.
inline constexpr const char* MERGE_NO_FFMPEG_TITLE = "Thiếu ffmpeg";
inline constexpr const char* MERGE_NO_FFMPEG_TEXT = "Không tìm thấy ffmpeg.exe.";
inline constexpr const char* MERGE_FAILED_TITLE = "Ghép thất bại";
inline constexpr const char* MERGE_FAILED_TEXT = "ffmpeg không thể ghép các video.";
inline constexpr const char* MERGE_DONE_TITLE = "Đã ghép xong";

inline std::string merge_done_text(const std::string& out_path) { return "Đã tạo: " + out_path; }

}  // namespace clipmill::media
