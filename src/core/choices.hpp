// The model and aspect entries the user chooses from, and how a chosen entry
// becomes a run parameter. Shared by the window's menus and the command line.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace clipmill {

inline constexpr const char* DEFAULT_MODEL_ENTRY = "Mặc định (Veo 3 - Fast)";
inline constexpr std::array<const char*, 5> MODEL_ENTRIES = {DEFAULT_MODEL_ENTRY, "Veo 3 - Fast", "Veo 3 - High",
                                                             "Veo 2", "Veo 2 - Fast"};
inline constexpr const char* DEFAULT_ASPECT_ENTRY = "Khổ ngang (16:9)";
inline constexpr std::array<const char*, 2> ASPECT_ENTRIES = {DEFAULT_ASPECT_ENTRY, "Khổ dọc (9:16)"};

// The default entry keeps Flow's own model (no value); empty text stays empty,
// which the settings step treats like no value.
inline std::optional<std::string> resolve_model_text(std::string_view entry) {
    std::string t = text::trim(entry);
    if (t == DEFAULT_MODEL_ENTRY) return std::nullopt;
    return t;
}

// Unlike the model, the default aspect entry is passed on, so a run always
// sets the aspect ratio explicitly.
inline std::optional<std::string> resolve_aspect_text(std::string_view entry) {
    std::string t = text::trim(entry);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace clipmill
