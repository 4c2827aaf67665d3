#include "runs/batch_progress.hpp"

#include <algorithm>
#include <cmath>

namespace clipmill::runs {

std::chrono::seconds time_left(const PaceFacts& f) {
    const double per = std::max(0.0, f.per_prompt);
    // When each slot frees: the prompts in it need what is left of the
    // measured time; a slot without a prompt is free now.
    std::vector<double> frees;
    frees.reserve(std::max<std::size_t>(f.in_slots.size(), static_cast<std::size_t>(std::max(0, f.slot_count))));
    for (double spent : f.in_slots) frees.push_back(std::max(0.0, per - spent));
    // A cap lowered below what is in flight still lets those prompts finish.
    if (f.slot_count > 0)
        while (frees.size() < static_cast<std::size_t>(f.slot_count)) frees.push_back(0.0);

    double last = 0;
    for (double spent : f.fetching) last = std::max(last, per - spent);
    if (f.waiting > 0 && f.slot_count > 0) {
        // Every prompt takes the same time, so the slot that frees first
        // takes the next prompt and stays first: the waiting prompts are
        // dealt round by round in the order the slots free.
        // With more in flight than the cap allows now, a new prompt goes in
        // only once enough of them are done: the slots are the latest to free.
        std::sort(frees.begin(), frees.end());
        for (double at : frees) last = std::max(last, at);
        const std::size_t n = static_cast<std::size_t>(f.slot_count);
        const std::size_t first = frees.size() - n;
        const std::size_t rounds = f.waiting / n;
        const std::size_t extra = f.waiting % n;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t taken = rounds + (i < extra ? 1 : 0);
            last = std::max(last, frees[first + i] + static_cast<double>(taken) * per);
        }
    } else {
        for (double at : frees) last = std::max(last, at);
    }
    return std::chrono::seconds(static_cast<long long>(std::ceil(std::max(0.0, last))));
}

void BatchProgress::start(std::size_t total, int slots) {
    entries_.clear();
    total_ = total;
    planned_slots_ = std::max(1, slots);
    reported_slots_.clear();
    measured_ = 0;
    measured_seconds_ = 0;
}

void BatchProgress::set_slots(const std::string& who, int count) { reported_slots_[who] = std::max(0, count); }

int BatchProgress::working_slots() const {
    if (reported_slots_.empty()) return planned_slots_;
    int sum = 0;
    for (const auto& [who, n] : reported_slots_) sum += n;
    return sum;
}

void BatchProgress::update(const PromptStatus& s, Clock::time_point now) {
    Entry& e = entries_[s.index];
    switch (s.state) {
        case PromptState::Waiting:
            // Back in the queue (refused, no card) or queued for a new video:
            // the time in the queue is no prompt's generating time.
            e.accepted.reset();
            e.sent.reset();
            break;
        case PromptState::Submitting:
            if (!e.sent) e.sent = now;
            break;
        case PromptState::Generating:
        case PromptState::Downloading:
            if (s.since != Clock::time_point{}) e.accepted = s.since;
            else if (!e.accepted) e.accepted = e.sent.value_or(now);
            break;
        case PromptState::Done: {
            if (s.since != Clock::time_point{}) e.accepted = s.since;
            const std::optional<Clock::time_point> from = e.accepted ? e.accepted : e.sent;
            if (from) {
                ++measured_;
                measured_seconds_ += std::max(0.0, std::chrono::duration<double>(now - *from).count());
            }
            break;
        }
        default: break;
    }
    e.state = s.state;
}

BatchProgress::Snapshot BatchProgress::snapshot(Clock::time_point now) const {
    Snapshot snap;
    snap.total = total_;
    PaceFacts facts;
    std::size_t not_waiting = 0;
    auto spent = [&](const Entry& e) {
        return e.accepted ? std::max(0.0, std::chrono::duration<double>(now - *e.accepted).count()) : 0.0;
    };
    for (const auto& [index, e] : entries_) {
        if (e.state != PromptState::Waiting) ++not_waiting;
        switch (e.state) {
            case PromptState::Done:
            case PromptState::Skipped:
            case PromptState::SkippedOtherPrompt: ++snap.done; break;
            case PromptState::Failed: ++snap.failed; break;
            case PromptState::Submitting:
                ++snap.running;
                facts.in_slots.push_back(0.0);  // its measured time starts once Flow takes it
                break;
            case PromptState::Generating:
                ++snap.running;
                facts.in_slots.push_back(spent(e));
                break;
            case PromptState::Downloading: facts.fetching.push_back(spent(e)); break;
            case PromptState::Waiting:
            case PromptState::Stopped: break;
        }
    }
    if (measured_ > 0) {
        facts.per_prompt = measured_seconds_ / measured_;
        facts.slot_count = working_slots();
        facts.waiting = total_ > not_waiting ? total_ - not_waiting : 0;
        snap.left = time_left(facts);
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
