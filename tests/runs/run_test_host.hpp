// A run host for the engine tests: records what the engines ask of a front
// end, logs to memory (and standard output, to follow a failing test), and
// quits its browsers on request as the window's close does.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_log.hpp"
#include "runs/run_host.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::sim {
class FlowSim;
}

namespace clipmill::testkit {

class EchoingLog : public RecordingLog {
public:
    void log(const std::string& msg) override;
};

class RunTestHost : public runs::RunHost {
public:
    explicit RunTestHost(flow::FlowSite site);

    LogSink& logger() override { return log; }
    PromptList& prompts() override { return list; }
    const flow::FlowSite& site() const override { return site_; }
    const runs::RunTimings& timings() const override { return timings_; }
    bool shutdown_requested() const override { return shutdown_.load(); }
    void add_driver(std::shared_ptr<Quittable> browser) override;
    void set_busy(bool busy) override;
    void refresh_prompt_row_after_save(int idx) override;
    void show_error(const std::string& title, const std::string& text) override;
    void batch_finished() override { finished = true; }
    void prompt_status(const runs::PromptStatus& st) override;
    void run_summary(const runs::RunSummary& s) override;

    void close();  // shutdown event, then every browser quit

    runs::RunTimings& timings_mut() { return timings_; }
    std::set<int> refreshed() const;
    std::vector<bool> busy_calls() const;
    std::vector<runs::PromptStatus> statuses() const;
    // The states prompt `idx` went through, repeats folded.
    std::vector<runs::PromptState> states_of(int idx) const;
    std::optional<runs::RunSummary> summary() const;

    EchoingLog log;
    PromptList list;
    std::atomic<bool> finished{false};
    std::vector<std::string> errors;

private:
    flow::FlowSite site_;
    runs::RunTimings timings_;
    std::atomic<bool> shutdown_{false};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Quittable>> drivers_;
    std::set<int> refreshed_;
    std::vector<bool> busy_;
    std::vector<runs::PromptStatus> statuses_;
    std::optional<runs::RunSummary> summary_;
};

// The simulator as the Flow site; its sign-in is told by its address alone.
flow::FlowSite site_of(const sim::FlowSim& s);

// Timings short enough for tests, with the same relations as the program's.
runs::RunTimings short_timings();

// Items 1..n of the texts, with their targets in the current Downloads folder.
std::vector<PromptItem> items_of(const std::vector<std::string>& texts);

// Settings for a headless run on the working folder's profile (made if missing).
runs::RunSettings headless_settings();

std::string read_file(const std::filesystem::path& p);

// Every event named `name` of the run records in logs/runs, file by file.
std::vector<nlohmann::json> record_events(const std::string& name);

// Index of the first line that contains `part` at or after `from`; npos if none.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& part, std::size_t from = 0);

}  // namespace clipmill::testkit
