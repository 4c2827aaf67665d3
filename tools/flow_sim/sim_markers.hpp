// Reads the behaviour markers ("[fail]", "[404]", "[ms=N]", ...) that a
// prompt's text carries, so one batch can mix ready, failed and broken cards.
#pragma once
#include <optional>
#include <string>

namespace clipmill::sim {

struct PromptBehaviour {
    // "ok", "fail", "failsc", "vipham", "never", "blob", "404", "nocard",
    // "readystate", "capsrc", "stall", "cut", "empty", "html", "image",
    // "truncated" or "gone".
    std::string kind = "ok";
    std::optional<int> generation_ms;  // "[ms=N]"
    std::optional<int> late_ms;        // "[late=N]"
    bool empty_poster = false;         // "[emptyposter]": poster="" while generating
    // "[failtile=N]": on the newer page, only the Nth result (from 1) of a
    // submission of several fails; the others are made.
    std::optional<int> fail_output;
    // "[dropframe]": on the newer page, the pictures are taken and recorded
    // but the video is made from the text alone, as a model that ignores
    // frames would make it.
    bool drop_frames = false;
};

PromptBehaviour parse_markers(const std::string& prompt);

// Whether a card of this kind is ever drawn, and whether it gets a video.
bool kind_has_card(const std::string& kind);
bool kind_has_video(const std::string& kind);
// Failure and never-ready cards stay in their generating look or fail.
bool kind_is_failure(const std::string& kind);

}  // namespace clipmill::sim
