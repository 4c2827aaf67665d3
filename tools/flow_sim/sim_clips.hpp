// The clips built into the library (generated from clips/*.mp4 at build time).
#pragma once
#include <cstddef>

namespace clipmill::sim::detail {

struct ClipData {
    const unsigned char* data;
    std::size_t size;
};

extern const ClipData CLIPS[];
extern const std::size_t CLIP_COUNT;

// Colour of each clip, for its poster.
inline constexpr const char* CLIP_COLOURS[] = {"red", "green", "blue", "yellow",
                                               "magenta", "cyan", "orange", "purple"};

}  // namespace clipmill::sim::detail
