// Where a batch stands as a whole, folded from the prompt states the engines
// report: the counts and the time left, for the window's header and the
// command line's status line. Not thread-safe: a front end feeds it on one
// thread (the UI thread, or under its own lock).
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runs/prompt_status.hpp"

namespace clipmill::runs {

// What the time left of a batch is computed from, in seconds.
struct PaceFacts {
    double per_prompt = 0;           // measured: a prompt's time from acceptance to its file in place
    int slot_count = 0;              // prompts the working accounts generate at once now
    std::vector<double> in_slots;    // time spent so far by each prompt holding a slot
    std::vector<double> fetching;    // time spent so far by each prompt being downloaded
    std::size_t waiting = 0;         // prompts not yet submitted
};

// When the last prompt should be in place. A prompt in a slot still needs
// what the measured time leaves over what it has spent; the waiting prompts
// go, one per freed slot, into the slot that frees first, so they take whole
// rounds of the measured time on top. Prompts being downloaded hold no slot.
// With no slot working the waiting prompts are never reached by this batch
// and add nothing.
std::chrono::seconds time_left(const PaceFacts& facts);

class BatchProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `slots`: prompts the batch is set to generate at once (5 per account),
    // assumed until the accounts report what they actually work with.
    void start(std::size_t total, int slots);
    void update(const PromptStatus& s, Clock::time_point now = Clock::now());
    // The account `who` works `count` prompts at once now: fewer once Flow's
    // limit lowered its cap, none once it has stopped. Accounts that never
    // started never report and so count for nothing.
    void set_slots(const std::string& who, int count);

    struct Snapshot {
        std::size_t total = 0;
        int done = 0;     // made now, or already there (skipped)
        int failed = 0;
        int running = 0;  // generating: submitted and holding a slot (not those downloading)
        std::optional<std::chrono::seconds> left;  // once one prompt was measured
    };
    // Where the batch stands at `now`: the time left moves with the clock,
    // not only with reports.
    Snapshot snapshot(Clock::time_point now = Clock::now()) const;

    // "{done}/{total} xong · {failed} lỗi · {running} đang tạo · còn ~{m:ss}"
    // (the last part once there is an estimate).
    static std::string line(const Snapshot& s);

private:
    struct Entry {
        PromptState state = PromptState::Waiting;
        // When the prompt's current phase began: its submission's acceptance
        // as the engine tells it, or failing that, when we first saw it sent.
        std::optional<Clock::time_point> accepted;
        std::optional<Clock::time_point> sent;
    };
    int working_slots() const;

    std::unordered_map<int, Entry> entries_;
    std::size_t total_ = 0;
    int planned_slots_ = 1;
    std::map<std::string, int> reported_slots_;
    int measured_ = 0;
    double measured_seconds_ = 0;
};

}  // namespace clipmill::runs
