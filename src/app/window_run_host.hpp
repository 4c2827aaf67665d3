// The window as the host of the run engines: their UI effects go through
// ui(), so they run on the UI thread and are dropped once the window closes.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "runs/run_host.hpp"

namespace clipmill::app {

class UCLoginApp;

class WindowRunHost : public runs::RunHost {
public:
    explicit WindowRunHost(UCLoginApp& app) : app_(app) {}

    LogSink& logger() override;
    PromptList& prompts() override;
    const flow::FlowSite& site() const override;
    const runs::RunTimings& timings() const override;
    bool shutdown_requested() const override;
    void add_driver(std::shared_ptr<Quittable> browser) override;
    void set_busy(bool busy) override;
    void refresh_prompt_row_after_save(int idx) override;
    void show_error(const std::string& title, const std::string& text) override;
    void batch_finished() override;
    // Into the row status board's inbox; applied on the UI thread in batches.
    void prompt_status(const runs::PromptStatus& status) override;
    void slots_working(const std::string& who, int count) override;
    // Beside the account's name in the account list.
    void account_balance(const std::string& who, long long credits) override;
    // Beside the balance: what this window's batches spent on the account
    // since it opened, the running batch's share included.
    void credits_spent(const std::string& who, long long spent_this_batch) override;
    void run_started(std::size_t total, bool regeneration) override;
    // The header hides and the tray (or the log) says how the batch went.
    void run_summary(const runs::RunSummary& summary) override;

private:
    UCLoginApp& app_;
    // A batch tells its own running total; what the batches before it spent
    // is kept apart and added, so the window shows the sum since it opened.
    std::mutex spent_mutex_;
    std::map<std::string, long long> spent_before_;    // ended batches
    std::map<std::string, long long> spent_this_batch_;
};

}  // namespace clipmill::app
