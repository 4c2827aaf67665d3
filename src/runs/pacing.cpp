/*
 * Holds a cap and a wait that move separately: a refusal changes both, an accepted submission
 * resets only the wait, a completion raises only the cap.
 */
#include "runs/pacing.hpp"

#include <algorithm>
#include <random>

namespace clipmill::runs {

double random_jitter() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.8, 1.2)(gen);
}

Pacing::Pacing(int max_inflight, Secs first_wait, Secs longest_wait, std::function<double()> jitter)
    : max_(std::max(1, max_inflight)),
      cap_(max_),
      first_wait_(first_wait),
      longest_wait_(std::max(first_wait, longest_wait)),
      next_wait_(first_wait),
      jitter_(jitter ? std::move(jitter) : std::function<double()>(random_jitter)) {}

Secs Pacing::on_refused(int generating) {
    cap_ = std::clamp(generating, 1, max_);
    // Jitter touches only the returned value: with waits of 10 and 30 the bases run 10, 20, 30,
    // yet 36 can be returned.
    const Secs wait = next_wait_ * jitter_();
    next_wait_ = std::min(next_wait_ * 2.0, longest_wait_);
    return wait;
}

bool Pacing::on_completed() {
    if (cap_ >= max_) return false;
    ++cap_;
    return true;
}

}  // namespace clipmill::runs
