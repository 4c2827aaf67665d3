#include "runs/batch_progress.hpp"

#include <algorithm>
#include <cmath>

namespace clipmill::runs {

void BatchProgress::start(std::size_t total, int slots) {
    entries_.clear();
    total_ = total;
    slots_ = std::max(1, slots);
    measured_ = 0;
    measured_seconds_ = 0;
}

void BatchProgress::update(const PromptStatus& s, Clock::time_point now) {
    Entry& e = entries_[s.index];
    if (s.state == PromptState::Submitting && !e.first_submit) e.first_submit = now;
    // A regeneration of a prompt already done counts again from its submission.
    if (s.regeneration && s.state == PromptState::Waiting) e.first_submit.reset();
    if (s.state == PromptState::Done && e.first_submit) {
        ++measured_;
        measured_seconds_ += std::chrono::duration<double>(now - *e.first_submit).count();
    }
    e.state = s.state;
}

BatchProgress::Snapshot BatchProgress::snapshot() const {
    Snapshot snap;
    snap.total = total_;
    for (const auto& [index, e] : entries_) {
        switch (e.state) {
            case PromptState::Done:
            case PromptState::Skipped:
            case PromptState::SkippedOtherPrompt: ++snap.done; break;
            case PromptState::Failed: ++snap.failed; break;
            case PromptState::Submitting:
            case PromptState::Generating:
            case PromptState::Downloading: ++snap.running; break;
            case PromptState::Waiting:
            case PromptState::Stopped: break;
        }
    }
    if (measured_ > 0) {
        const long finished = snap.done + snap.failed;
        const long remaining = std::max(0L, static_cast<long>(total_) - finished);
        // Each prompt takes its measured time, and the slots work side by side.
        const double per_prompt = measured_seconds_ / measured_;
        snap.left = std::chrono::seconds(static_cast<long long>(std::ceil(remaining * per_prompt / slots_)));
    }
    return snap;
}

std::string BatchProgress::line(const Snapshot& s) {
    std::string out = std::to_string(s.done) + "/" + std::to_string(s.total) + " xong · " + std::to_string(s.failed) +
                      " lỗi · " + std::to_string(s.running) + " đang tạo";
    if (s.left) out += " · còn ~" + clock_text(*s.left);
    return out;
}

}  // namespace clipmill::runs
