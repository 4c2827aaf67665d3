// The window as the host of the run engines: their UI effects go through
// ui(), so they run on the UI thread and are dropped once the window closes.
#pragma once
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
    void run_started(std::size_t total, bool regeneration) override;
    // The header hides and the tray (or the log) says how the batch went.
    void run_summary(const runs::RunSummary& summary) override;

private:
    UCLoginApp& app_;
};

}  // namespace clipmill::app
