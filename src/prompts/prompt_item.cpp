/*
 * Builds the UTF-8 paths of video files: by number or by name under the downloads folder, and
 * numbered siblings beside an item's first target.
 */
#include "prompts/prompt_item.hpp"

#include "core/paths.hpp"

namespace clipmill {

std::string target_path_for_index(int i, std::string_view ext) {
    std::string name = "Prompt" + std::to_string(i);
    name += ext;
    return u8string(DOWNLOADS_DIR() / u8path(name));
}

std::string target_path_for_name(std::string_view name, std::string_view ext) {
    std::string file(name);
    file += ext;
    return u8string(DOWNLOADS_DIR() / u8path(file));
}

std::string output_target(const PromptItem& item, int k) {
    if (k <= 1) return item.target;
    const std::filesystem::path first = u8path(item.target);
    // stem() drops the extension, which goes back on after the number: "Intro.mp4" with k = 2
    // gives "Intro_2.mp4".
    std::filesystem::path out = first.parent_path() / first.stem();
    out += "_" + std::to_string(k) + u8string(first.extension());
    return u8string(out);
}

}  // namespace clipmill
