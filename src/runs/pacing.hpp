// How many prompts a worker keeps generating at once, and how long it waits
// after Flow refused a submission for its limit or pace. Flow's limit differs
// between accounts and over time, so the cap follows what Flow accepts: it
// drops to what is generating when Flow refuses and climbs back by one with
// each prompt that completes.
#pragma once
#include <functional>

#include "runs/run_timings.hpp"

namespace clipmill::runs {

class Pacing {
public:
    // `jitter` gives a factor in [0.8, 1.2]; tests pass a fixed one.
    Pacing(int max_inflight, Secs first_wait, Secs longest_wait, std::function<double()> jitter = {});

    int cap() const { return cap_; }
    // Flow refused with `generating` prompts in flight: the cap drops to that
    // (never below 1) and the wait before the next try is returned; each
    // refusal in a row doubles the wait up to the longest.
    Secs on_refused(int generating);
    // A submission went through: the next refusal waits the first wait again.
    void on_accepted() { next_wait_ = first_wait_; }
    // A prompt completed: true when the cap rose by one.
    bool on_completed();

private:
    int max_;
    int cap_;
    Secs first_wait_;
    Secs longest_wait_;
    Secs next_wait_;
    std::function<double()> jitter_;
};

// A factor in [0.8, 1.2], uniformly.
double random_jitter();

}  // namespace clipmill::runs
