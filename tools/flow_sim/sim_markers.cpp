/*
 * Finds behaviour markers by plain text search in a prompt and answers what a kind of card
 * implies. parse_markers picks one kind, the first in the KINDS order that the prompt holds, and
 * reads the numeric and flag markers independently of it. The kind_ functions then sort that text
 * into drawn, failed and given a video.
 */
#include "sim_markers.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace clipmill::sim {
namespace {

// Earlier entries win when a prompt carries several kinds.
constexpr std::array<std::string_view, 16> KINDS = {
    "nocard", "never", "failsc", "fail", "vipham", "blob", "404",
    "readystate", "capsrc", "stall", "cut", "empty", "html", "image", "truncated", "gone",
};

std::optional<int> number_marker(const std::string& text, std::string_view name) {
    const std::string head = "[" + std::string(name) + "=";
    const auto at = text.find(head);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* first = text.data() + at + head.size();
    const char* last = text.data() + text.size();
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // "[ms=250]" gives 250. A missing digit, an int overflow, a negative number or no closing
    // bracket counts as no marker. The end test must precede the read of *end.
    if (ec != std::errc() || end == last || *end != ']' || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

PromptBehaviour parse_markers(const std::string& prompt) {
    PromptBehaviour b;
    for (const auto kind : KINDS) {
        // The closing bracket keeps "[failsc]" from matching "fail".
        if (prompt.find("[" + std::string(kind) + "]") != std::string::npos) {
            b.kind = std::string(kind);
            break;
        }
    }
    b.generation_ms = number_marker(prompt, "ms");
    b.late_ms = number_marker(prompt, "late");
    b.empty_poster = prompt.find("[emptyposter]") != std::string::npos;
    b.fail_output = number_marker(prompt, "failtile");
    b.drop_frames = prompt.find("[dropframe]") != std::string::npos;
    return b;
}

bool kind_has_card(const std::string& kind) { return kind != "nocard"; }

bool kind_is_failure(const std::string& kind) {
    return kind == "fail" || kind == "failsc" || kind == "vipham";
}

bool kind_has_video(const std::string& kind) {
    return kind_has_card(kind) && !kind_is_failure(kind) && kind != "never";
}

}  // namespace clipmill::sim
