// Pictures the newer page receives: their kind told by their first bytes,
// and the clip a start frame (with an end frame, if any) makes, encoded by a
// real ffmpeg so that a client's check of a video's first frame meets a real
// file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace clipmill::sim {

// "png", "jpeg", "webp" or "gif" by the file's magic bytes; "" for anything else.
std::string picture_type(std::string_view bytes);

// The ffmpeg to run: `configured` when given, else "ffmpeg" found on the
// search path; no value when there is none.
std::optional<std::string> sim_ffmpeg(const std::string& configured);

struct FramePicture {
    std::string bytes;
    std::string type;  // as picture_type tells it
};

// An H.264 (yuv420p, +faststart) MP4 of width x height with a silent AAC
// track, as the built-in clips are: the start picture held one second, then
// the end picture (when given) held one second, each stretched to the size.
// No value when ffmpeg fails. Runs ffmpeg and waits: call it without locks.
std::optional<std::string> make_frames_clip(const std::string& ffmpeg, const FramePicture& start,
                                            const FramePicture* end, int width, int height);

}  // namespace clipmill::sim
