// The command line as a host of the run engines: no window, so the UI effects
// become printed lines or nothing, and the prompts' states feed the status
// line (on a terminal).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/console_log.hpp"
#include "runs/batch_progress.hpp"
#include "runs/run_host.hpp"

namespace clipmill::cli {

class CliHost : public runs::RunHost {
public:
    // `accounts`: the profiles the batch spreads over (each works MAX_INFLIGHT
    // prompts at once), for the status line's time estimate.
    CliHost(ConsoleLog& log, flow::FlowSite site, int accounts = 1);
    ~CliHost() override;
    CliHost(const CliHost&) = delete;
    CliHost& operator=(const CliHost&) = delete;

    static constexpr std::chrono::seconds STATUS_TICK{1};

    LogSink& logger() override { return log_; }
    PromptList& prompts() override { return prompts_; }
    const flow::FlowSite& site() const override { return site_; }
    const runs::RunTimings& timings() const override { return timings_; }
    bool shutdown_requested() const override { return shutdown_.load(); }
    void add_driver(std::shared_ptr<Quittable> browser) override;
    void set_busy(bool) override {}
    void refresh_prompt_row_after_save(int) override {}
    void show_error(const std::string& title, const std::string& text) override;
    void batch_finished() override {}
    void prompt_status(const runs::PromptStatus& status) override;
    void slots_working(const std::string& who, int count) override;
    void run_started(std::size_t total, bool regeneration) override;
    void run_summary(const runs::RunSummary& summary) override;

    // What a stop request does: the shutdown event, then every browser quit.
    void request_shutdown();
    ConsoleLog& console() { return log_; }
    bool had_error() const { return had_error_.load(); }
    // The batch's result once it has ended.
    std::optional<runs::RunSummary> summary() const;
    // A browser start found its profile held by another session of the program.
    void note_profile_locked() { profile_locked_ = true; }
    bool profile_locked() const { return profile_locked_.load(); }

private:
    ConsoleLog& log_;
    PromptList prompts_;
    flow::FlowSite site_;
    runs::RunTimings timings_;
    int accounts_;
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> had_error_{false};
    std::atomic<bool> profile_locked_{false};
    std::mutex drivers_mutex_;
    std::vector<std::shared_ptr<Quittable>> drivers_;

    // The status line's counts, fed from the workers' threads. Taken before
    // the console's own lock, never after it.
    mutable std::mutex progress_mutex_;
    runs::BatchProgress progress_;
    std::optional<runs::RunSummary> summary_;

    // The time left moves with the clock: the status line is drawn again
    // every STATUS_TICK while the batch runs, reports or not.
    void start_ticking();
    void stop_ticking();
    void redraw_status_locked();
    std::mutex tick_mutex_;
    std::condition_variable tick_wake_;
    bool ticking_ = false;
    std::thread ticker_;
};

}  // namespace clipmill::cli
