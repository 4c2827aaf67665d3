// The proof that a downloaded video was made from its row's frames: its
// first frame (and its last) shrunk to a small grey thumbnail by ffmpeg and
// compared with the picture shrunk the same way. A generator redraws the
// picture (another encoder, a slight zoom, a brighter tone), so the compare
// is coarse on purpose; what it must tell apart is a clip of this picture
// from a clip of some other one (a row sent with the wrong start frame, or
// with none at all).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace clipmill::media {

enum class FrameEnd { First, Last };

// The thumbnail's size: both the frame and the picture are stretched to it,
// so a picture uploaded in one shape and made into a video of another still
// lines up.
inline constexpr int THUMBNAIL_WIDTH = 16;
inline constexpr int THUMBNAIL_HEIGHT = 16;

// A small grey thumbnail (THUMBNAIL_WIDTH x THUMBNAIL_HEIGHT bytes, row by
// row) of a picture file (`frame` empty) or of a video's first or last
// frame; no value when ffmpeg fails, cannot start or runs past its time.
// Blocking.
std::optional<std::vector<unsigned char>> grey_thumbnail(const std::string& ffmpeg, const std::string& file,
                                                         std::optional<FrameEnd> frame);

// How unlike two thumbnails are: 0 for the same, about 1 for unrelated
// pictures (see FRAME_MATCH_THRESHOLD); a difference of brightness or
// contrast alone counts for little. Thumbnails of different sizes are
// unlike (1).
double thumbnail_distance(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

// A distance below it is a match. Chosen from the measurements in
// docs/benchmarks.md ("Frame proof"), between the largest distance of a
// clip from its own picture and the smallest from another picture.
inline constexpr double FRAME_MATCH_THRESHOLD = 0.55;

enum class FrameProof { Match, Mismatch, Skipped };

// The video's first (or last) frame against the picture. Skipped when either
// thumbnail cannot be made (no ffmpeg, a file that is not a video or a
// picture): no proof either way. Blocking (a few tenths of a second).
FrameProof prove_frame(const std::string& ffmpeg, const std::string& video, const std::string& picture, FrameEnd end);

}  // namespace clipmill::media
