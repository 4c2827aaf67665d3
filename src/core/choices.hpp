// The model and aspect entries the user chooses from, and how a chosen entry
// becomes a run parameter. Shared by the window's menus and the command line.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace clipmill {

// The entry that keeps the page's own default model (the description's
// default_model where it names one, else what Flow has chosen). The models
// themselves are what the page descriptions offer (flow::model_entries).
inline constexpr const char* DEFAULT_MODEL_ENTRY = "Mặc định";
inline constexpr const char* DEFAULT_ASPECT_ENTRY = "Khổ ngang (16:9)";
inline constexpr std::array<const char*, 2> ASPECT_ENTRIES = {DEFAULT_ASPECT_ENTRY, "Khổ dọc (9:16)"};

// The default entry keeps the page's default model (no value); so does an
// entry an earlier version named "Mặc định (…)". Empty text stays empty,
// which the settings step treats like no value.
inline std::optional<std::string> resolve_model_text(std::string_view entry) {
    std::string t = text::trim(entry);
    if (t == DEFAULT_MODEL_ENTRY || t.rfind(std::string(DEFAULT_MODEL_ENTRY) + " (", 0) == 0) return std::nullopt;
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
