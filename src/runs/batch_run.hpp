// The batch run: one worker per chosen account profile, each with its own
// browser and up to MAX_INFLIGHT prompts generating in Flow at once, all
// taking prompts from one queue in list order.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runs/batch_shared.hpp"
#include "runs/run_host.hpp"
#include "runs/run_record.hpp"
#include "runs/run_settings.hpp"
#include "runs/work_queue.hpp"

namespace clipmill::runs {

class BatchRun {
public:
    BatchRun(RunHost& host, RunSettings settings, DriverFactory make_driver);
    ~BatchRun();

    // The whole batch, on the calling thread (the run's thread): starts the
    // browsers, runs the workers to the end, reports the result, and always
    // ends with batch_finished() and the busy state off.
    void run();

    // Any thread: puts a regeneration of prompt `idx` with `text` at the front
    // of the queue. False when the batch takes no more work (it is ending),
    // so the caller runs the regeneration on its own.
    bool request_regeneration(int idx, const std::string& text);

private:
    RunHost& host_;
    RunSettings settings_;
    DriverFactory make_driver_;
    ListWorkQueue queue_;
    RunRecord record_;
    BatchShared shared_;
};

// The run's thread body for a front end that needs no handle on the batch.
void bootstrap(RunHost& host, const RunSettings& settings, const DriverFactory& make_driver);

// The log tag of a batch over these profiles ("Varrow"; "A+B" for several).
std::string batch_tag(const RunSettings& settings);

}  // namespace clipmill::runs
