// The three commands of clipmill-cli; each returns the process exit status.
#pragma once
#include <atomic>

#include "cli/cli_options.hpp"

namespace clipmill::cli {

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_MISSING = 1;
inline constexpr int EXIT_SETUP = 2;
inline constexpr int EXIT_BLOCKED = 3;  // run: Flow blocked an account
// run: prompts are missing because an account stopped submitting when its
// Creates in a row showed no card (Flow's page may have changed)
inline constexpr int EXIT_PAGE_CHANGED = 4;

// The stop signals the process has received, as its signal handler counts
// them (lock-free atomics only: the handler may touch nothing else).
struct StopSignals {
    std::atomic<int> latest{0};      // the number of the latest one; 0 while none came
    std::atomic<int> interrupts{0};  // how many SIGINT (Ctrl+C)
    std::atomic<int> others{0};      // how many SIGTERM or SIGHUP
};

// A first Ctrl+C stops the sends and waits for the prompts generating (their
// videos are paid for); a second one, SIGTERM or SIGHUP stops at once. After
// either, the exit status is 128 + the latest signal.
int run_command(const CliOptions& o, const StopSignals& stop);
// `stop_signal` becomes non-zero (the signal number) when the user asks to stop.
int login_command(const CliOptions& o, const std::atomic<int>& stop_signal);
// A stop ends a running ffmpeg; GhepVideo.mp4 is then left as it was.
int merge_command(const CliOptions& o, const std::atomic<int>& stop_signal);

}  // namespace clipmill::cli
