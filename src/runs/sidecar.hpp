// The sidecar of a video: Downloads/Prompt<i>.json beside Prompt<i>.mp4, with
// what was asked for and what came back. Written after the video is in place
// (partial file, then one-step replace), so a sidecar never names a video
// that is not complete.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill::runs {

struct Sidecar {
    int index = 0;
    std::string prompt;
    std::string model;   // the entry chosen; empty: Flow's default
    std::string aspect;
    std::string submitted_at;  // ISO-8601
    std::string finished_at;
    double generation_seconds = 0;
    std::string media_url;
    std::int64_t bytes = 0;
    std::string sha256;
    // Written only where known (the newer page shows credits).
    std::optional<long long> credits;         // the price of its send
    std::optional<long long> balance_before;  // the account's balance before the send
    std::optional<long long> balance_after;   // and once the video was fetched
    std::string page;                         // the page kind it was made on; empty: not told
    std::string quality;                      // "1080p" or "720p" where 1080p was asked; empty: not told
    // A storyboard row's own: its name, which of its outputs this video is
    // (from 1) of how many, and the seconds asked for; written only where set.
    std::string name;
    int output = 0;
    int outputs = 0;
    std::optional<int> duration;
    // The pictures the send carried, each as the row named it, by its bytes
    // and by the unique name it was uploaded under.
    struct Picture {
        std::string slot;  // "start", "end" or "ingredient"
        std::string path;
        std::string sha256;
        std::string upload_name;
        bool operator==(const Picture&) const = default;
    };
    std::vector<Picture> pictures;
    // The check of the clip's first (last) frame against the start (end)
    // frame: "match", "mismatch" or "skipped"; empty: no such frame.
    std::string start_frame_proof;
    std::string end_frame_proof;
};

// "…/Prompt<i>.json" for a video path "…/Prompt<i>.mp4" (UTF-8).
std::string sidecar_path_for(const std::string& video_path);
// Writes the sidecar beside the video. Throws on a file error.
void write_sidecar(const std::string& video_path, const Sidecar& s);
// The sidecar of a video; no value when it is missing or unreadable.
std::optional<Sidecar> read_sidecar(const std::string& video_path);

// The items whose video may be joined as theirs: all but those whose
// sidecar names another prompt (a line inserted or edited since the video
// was made). A video without a sidecar (an older program's), or an item
// without a text (a merge without its prompt file), is kept.
std::vector<PromptItem> items_with_their_own_videos(const std::vector<PromptItem>& items);
// Whether the video at the item's target was made for another row: its
// sidecar names a prompt, and not this one, or settings other than those
// the row sets itself (its model, aspect or duration).
bool holds_another_prompts_video(const PromptItem& item);

}  // namespace clipmill::runs
