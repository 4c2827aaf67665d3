// One prompt of the current list and the path of its video.
#pragma once
#include <string>
#include <string_view>

namespace clipmill {

struct PromptItem {
    int index = 0;       // position in the list, from 1; names the video file
    std::string text;    // as typed into Flow
    std::string target;  // absolute path of Downloads/Prompt<index>.mp4 (UTF-8)
};

// DOWNLOADS_DIR joined with "Prompt{i}{ext}" (UTF-8 text).
std::string target_path_for_index(int i, std::string_view ext = ".mp4");

}  // namespace clipmill
