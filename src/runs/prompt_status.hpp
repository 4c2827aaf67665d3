// Where each prompt of a run stands, as the engines report it to a front end
// (a row label in the window, the status line of the command line).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace clipmill::runs {

enum class PromptState {
    Waiting,             // not yet taken from the queue
    Skipped,             // its video exists
    SkippedOtherPrompt,  // a video exists, but its sidecar names another prompt text
    Submitting,          // typed and Create pressed, card not yet seen
    Generating,          // card found, video not ready yet
    Downloading,         // video ready, file being fetched
    Done,                // file in place
    Failed,              // given up, see FailReason
    Stopped,             // the run ended before this prompt was finished
};

enum class FailReason {
    None,
    FailedCard,      // the card shows a failed or refused generation
    NotReady,        // not ready in time (after its retry)
    NoHttpAddress,   // ready, but no http(s) address turned up
    DownloadFailed,  // every download try failed
    NoCard,          // given up after several submissions without a card
    SubmitError,     // the prompt could not be typed or submitted
    RowSettings,     // the row's own settings cannot be made on this account's page
};

enum class Tone { Neutral, Busy, Good, Bad };

struct PromptStatus {
    int index = 0;
    PromptState state = PromptState::Waiting;
    FailReason reason = FailReason::None;
    bool regeneration = false;
    std::string who;  // the profile whose browser works on it
    // When its current submission was accepted (Generating, Downloading, Done).
    std::chrono::steady_clock::time_point since{};
    std::int64_t bytes = 0;   // Downloading: so far
    std::int64_t total = -1;  // Downloading: announced size, -1 when unknown
};

// The short row label: "Đang tạo 0:42", "Đang tải 63%", "Xong", "Lỗi: không sẵn sàng", ...
std::string status_label(const PromptStatus& s, std::chrono::steady_clock::time_point now);
Tone status_tone(PromptState state);
// The reason as the row and the run record word it.
std::string fail_reason_text(FailReason r);
// The reason's stable key in the run record ("failed_card", "not_ready", ...).
const char* fail_reason_key(FailReason r);
// A stable key of the state ("waiting", "generating", ...).
const char* state_key(PromptState s);
// "m:ss"
std::string clock_text(std::chrono::seconds s);

}  // namespace clipmill::runs
