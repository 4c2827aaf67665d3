// The command line as a host of the run engines: no window, so the UI effects
// become printed lines or nothing.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "runs/run_host.hpp"

namespace clipmill::cli {

class CliHost : public runs::RunHost {
public:
    CliHost(LogSink& log, flow::FlowSite site);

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

    // What a stop request does: the shutdown event, then every browser quit.
    void request_shutdown();
    bool had_error() const { return had_error_.load(); }

private:
    LogSink& log_;
    PromptList prompts_;
    flow::FlowSite site_;
    runs::RunTimings timings_;
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> had_error_{false};
    std::mutex drivers_mutex_;
    std::vector<std::shared_ptr<Quittable>> drivers_;
};

}  // namespace clipmill::cli
