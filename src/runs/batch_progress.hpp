// Where a batch stands as a whole, folded from the prompt states the engines
// report: the counts and the time left, for the window's header and the
// command line's status line. Not thread-safe: a front end feeds it on one
// thread (the UI thread, or under its own lock).
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "runs/prompt_status.hpp"

namespace clipmill::runs {

class BatchProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `slots`: prompts the batch generates at once (5 per account).
    void start(std::size_t total, int slots);
    void update(const PromptStatus& s, Clock::time_point now = Clock::now());

    struct Snapshot {
        std::size_t total = 0;
        int done = 0;     // made now, or already there (skipped)
        int failed = 0;
        int running = 0;  // submitting, generating or downloading
        std::optional<std::chrono::seconds> left;  // once one prompt was measured
    };
    Snapshot snapshot() const;

    // "{done}/{total} xong · {failed} lỗi · {running} đang tạo · còn ~{m:ss}"
    // (the last part once there is an estimate).
    static std::string line(const Snapshot& s);

private:
    struct Entry {
        PromptState state = PromptState::Waiting;
        std::optional<Clock::time_point> first_submit;
    };
    std::unordered_map<int, Entry> entries_;
    std::size_t total_ = 0;
    int slots_ = 1;
    int measured_ = 0;
    double measured_seconds_ = 0;
};

}  // namespace clipmill::runs
