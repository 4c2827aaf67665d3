// clipmill-cli doctor: a pre-flight check of what a batch needs, from Chrome
// and its driver to Flow's settings dialog, made with the run's own page
// operations. It types no prompt and never presses Create, so it spends
// nothing.
#pragma once
#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"

namespace clipmill::cli {

// Warned: something only a side task needs is missing (ffmpeg, for merging);
// it is shown like a skip ("–") and does not change the exit status.
enum class CheckState { Passed, Failed, Skipped, Warned };

struct CheckResult {
    std::string name;
    CheckState state = CheckState::Passed;
    std::string detail;
};

// "✓ {name}: {detail}", "✗ {name}: {detail}" or "– {name}: {detail}" (skipped or warned).
std::string check_line(const CheckResult& r);

// Runs checks in order and prints each one's line as soon as it is known.
class CheckList {
public:
    struct Outcome {
        bool ok = false;
        std::string detail;  // what was found, or what is wrong and what to do
        bool warning = false;
        static Outcome warning_of(std::string detail) { return {false, std::move(detail), true}; }
    };

    explicit CheckList(std::ostream& out) : out_(out) {}

    // Runs `check` unless a check named in `needs` did not pass, in which case
    // this one is skipped (and so, in turn, are those that need it). An
    // exception from `check` is a failure with its text. True when it passed.
    bool run(const std::string& name, const std::vector<std::string>& needs, const std::function<Outcome()>& check);

    // A warned check counts as passed for those that need it.
    bool passed(const std::string& name) const;
    bool all_passed() const;
    const std::vector<CheckResult>& results() const { return results_; }

    // Any thread: from now on nothing more is recorded or printed.
    void stop() { stopped_ = true; }

private:
    void record(CheckResult r);

    std::ostream& out_;
    std::vector<CheckResult> results_;
    std::atomic<bool> stopped_{false};
};

// The exit status: 0 when every check passed (or only warned), 1 when one
// failed, 2 when the description of Flow's page in force is bad; 128 + the
// signal when stopped (the browser is quit at once, as for a run).
int doctor_command(const CliOptions& o, const std::atomic<int>& stop_signal);

}  // namespace clipmill::cli
