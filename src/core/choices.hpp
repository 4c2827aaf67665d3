// The model and aspect entries the user chooses from, and how a chosen entry
// becomes a run parameter. Shared by the window's menus and the command line.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Letters and digits only, lowercased: "veo3-fast" and "Veo 3 - Fast" are one name.
inline std::string loose_name(std::string_view v) {
    std::string out;
    for (char32_t cp : text::decode_utf8(text::to_lower(v))) {
        if (text::is_white_space(cp) || cp == '-' || cp == '_') continue;
        text::append_utf8(out, cp);
    }
    return out;
}

// The menu entry `v` names: the entry itself, or (where no entry is named
// whole) the part of an entry in its brackets or the words before them, so
// "9:16" picks "Khổ dọc (9:16)". Case, spaces and dashes do not count.
template <class Entries>
std::optional<std::string> entry_named(std::string_view v, const Entries& entries) {
    const std::string want = loose_name(v);
    if (want.empty()) return std::nullopt;
    for (const auto& e : entries) {
        if (loose_name(e) == want) return std::string(e);
    }
    for (const auto& e : entries) {
        const std::string_view entry(e);
        const auto open = entry.find(" (");
        if (open == std::string_view::npos || entry.back() != ')') continue;
        if (loose_name(entry.substr(0, open)) == want || loose_name(entry.substr(open + 2, entry.size() - open - 3)) == want)
            return std::string(e);
    }
    return std::nullopt;
}

}  // namespace clipmill
