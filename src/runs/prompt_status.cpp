/*
 * Turns run states and failure reasons into row text, tones and fixed keys, holding no state of
 * its own. The row label builds on the clock and reason texts, while the key functions return
 * string literals that stay valid for the whole program. A value that no case returns for reaches
 * the fallback after its switch.
 */
#include "runs/prompt_status.hpp"

#include <cstdio>

namespace clipmill::runs {

std::string clock_text(std::chrono::seconds s) {
    // Negative spans show as 0:00. Minutes are not folded into hours: 3725 seconds give 62 and 5,
    // so "62:05".
    const long long total = s.count() < 0 ? 0 : s.count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
    return buf;
}

std::string fail_reason_text(FailReason r) {
    switch (r) {
        case FailReason::FailedCard: return "tạo thất bại";
        case FailReason::NotReady: return "không sẵn sàng";
        case FailReason::NoHttpAddress: return "không có địa chỉ video";
        case FailReason::DownloadFailed: return "tải về thất bại";
        case FailReason::NoCard: return "không thấy card";
        case FailReason::SubmitError: return "không gửi được";
        case FailReason::RowSettings: return "cài đặt của dòng không dùng được";
        case FailReason::None: break;
    }
    return "lỗi";
}

// Separate from fail_reason_text, so the displayed wording can change without altering the keys in
// run records.
const char* fail_reason_key(FailReason r) {
    switch (r) {
        case FailReason::FailedCard: return "failed_card";
        case FailReason::NotReady: return "not_ready";
        case FailReason::NoHttpAddress: return "no_http_address";
        case FailReason::DownloadFailed: return "download_failed";
        case FailReason::NoCard: return "no_card";
        case FailReason::SubmitError: return "submit_error";
        case FailReason::RowSettings: return "row_settings";
        case FailReason::None: break;
    }
    return "none";
}

const char* state_key(PromptState s) {
    switch (s) {
        case PromptState::Waiting: return "waiting";
        case PromptState::Skipped: return "skipped";
        case PromptState::SkippedOtherPrompt: return "skipped_other_prompt";
        case PromptState::Submitting: return "submitting";
        case PromptState::Generating: return "generating";
        case PromptState::Downloading: return "downloading";
        case PromptState::Done: return "done";
        case PromptState::Failed: return "failed";
        case PromptState::Stopped: return "stopped";
    }
    return "waiting";
}

// The two skips differ: an existing video is Good, but one that belongs to another prompt text is
// Bad. Waiting and Stopped leave the switch and become Neutral.
Tone status_tone(PromptState state) {
    switch (state) {
        case PromptState::Submitting:
        case PromptState::Generating:
        case PromptState::Downloading: return Tone::Busy;
        case PromptState::Done:
        case PromptState::Skipped: return Tone::Good;
        case PromptState::Failed:
        case PromptState::SkippedOtherPrompt: return Tone::Bad;
        case PromptState::Waiting:
        case PromptState::Stopped: break;
    }
    return Tone::Neutral;
}

std::string status_label(const PromptStatus& s, std::chrono::steady_clock::time_point now) {
    // The cast drops fractions, so 42.9 seconds read as 0:42. Only the Generating label uses the
    // result.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - s.since);
    switch (s.state) {
        case PromptState::Waiting: return s.regeneration ? "Chờ tạo lại" : "Đang chờ";
        case PromptState::Skipped: return "Đã có";
        case PromptState::SkippedOtherPrompt: return "Khác prompt";
        case PromptState::Submitting: return "Đang gửi";
        case PromptState::Generating: return (s.regeneration ? "Tạo lại " : "Đang tạo ") + clock_text(elapsed);
        case PromptState::Downloading:
            // An unknown total of -1, or a total of 0, goes to the KB form, which also avoids
            // dividing by zero. Integer division rounds down: 5 of 8 bytes gives 62%, and 100%
            // shows only once bytes reach the total.
            if (s.total > 0) return "Đang tải " + std::to_string(s.bytes * 100 / s.total) + "%";
            return "Đang tải " + std::to_string(s.bytes / 1024) + " KB";
        case PromptState::Done: return "Xong";
        case PromptState::Failed: return "Lỗi: " + fail_reason_text(s.reason);
        case PromptState::Stopped: return "Đã dừng";
    }
    return {};
}

}  // namespace clipmill::runs
