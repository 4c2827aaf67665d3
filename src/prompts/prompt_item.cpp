#include "prompts/prompt_item.hpp"

#include "core/paths.hpp"

namespace clipmill {

std::string target_path_for_index(int i, std::string_view ext) {
    std::string name = "Prompt" + std::to_string(i);
    name += ext;
    return u8string(DOWNLOADS_DIR() / u8path(name));
}

}  // namespace clipmill
