// One prompt of the current list, the settings of its own row (a storyboard
// row may set them; a line of a plain prompt file never does) and the paths
// of its videos.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clipmill {

// What a row asks for beyond the batch's settings. An empty field takes the
// batch's value, never what the page last held.
struct RowSettings {
    std::optional<std::string> model;   // a model entry a page description offers
    std::optional<std::string> aspect;  // an aspect entry (ASPECT_ENTRIES)
    std::optional<int> outputs;         // 1..4 videos from one submission
    std::optional<int> duration;        // seconds: 4, 6 or 8 (the newer page only)
    bool empty() const { return !model && !aspect && !outputs && !duration; }
    bool operator==(const RowSettings&) const = default;
};

inline constexpr int MAX_OUTPUTS_PER_ROW = 4;

// The pictures a row's video is made from: a start frame (and an end frame)
// or up to three ingredients, never both. Paths are absolute (UTF-8), the
// storyboard's relative cells joined to its folder.
struct RowPictures {
    std::string start_frame;
    std::string end_frame;
    std::vector<std::string> ingredients;
    bool empty() const { return start_frame.empty() && end_frame.empty() && ingredients.empty(); }
    bool has_frames() const { return !start_frame.empty() || !end_frame.empty(); }
    bool operator==(const RowPictures&) const = default;
};

inline constexpr int MAX_INGREDIENTS_PER_ROW = 3;

struct PromptItem {
    PromptItem() = default;
    // A line of a plain prompt file: no name or settings of its own.
    PromptItem(int index_, std::string text_, std::string target_)
        : index(index_), text(std::move(text_)), target(std::move(target_)) {}

    int index = 0;       // position in the list, from 1; names the video file by default
    std::string text;    // as typed into Flow
    std::string target;  // absolute path of its (first) video: Downloads/<name>.mp4 (UTF-8)
    std::string name;    // the row's own file name without extension; empty: Prompt<index>
    RowSettings settings;
    RowPictures pictures;

    // The number of videos the row makes (1 unless it says more).
    int outputs() const { return settings.outputs.value_or(1); }
};

// DOWNLOADS_DIR joined with "Prompt{i}{ext}" (UTF-8 text).
std::string target_path_for_index(int i, std::string_view ext = ".mp4");
// DOWNLOADS_DIR joined with "{name}{ext}" (UTF-8 text).
std::string target_path_for_name(std::string_view name, std::string_view ext = ".mp4");
// The video of output k (from 1) of an item: its target for k = 1, then
// "<name>_<k>.mp4" beside it.
std::string output_target(const PromptItem& item, int k);

}  // namespace clipmill
