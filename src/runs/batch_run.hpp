// The batch run: one worker per chosen account profile, each with its own
// browser and up to MAX_INFLIGHT prompts generating in Flow at once, all
// taking prompts from one queue in list order.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runs/batch_shared.hpp"
#include "runs/holdings.hpp"
#include "runs/run_host.hpp"
#include "runs/run_record.hpp"
#include "runs/run_settings.hpp"
#include "runs/work_queue.hpp"

namespace clipmill::runs {

class BatchRun {
public:
    // Takes what the batch holds in the host's holdings at once: the working
    // folder and its profiles (an open sign-in browser on one of them is
    // taken over and quit when the run starts). refusal() tells when it
    // could not; such a batch's run() only reports that.
    BatchRun(RunHost& host, RunSettings settings, DriverFactory make_driver);
    ~BatchRun();

    // Why the batch cannot run ("Thư mục … đang được một phiên Clipmill khác dùng."), if so.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // The whole batch, on the calling thread (the run's thread): starts the
    // browsers, runs the workers to the end, reports the result, and always
    // ends with its holdings let go, batch_finished() and the busy state off.
    void run();

    // Any thread: a regeneration of prompt `idx` with `text` for the batch's
    // queue (see WorkQueue::offer_regeneration; a refusal for a prompt in
    // flight is logged). NotTaken when no worker can submit any more (the
    // batch is ending, blocked, out of disk), so the caller runs the
    // regeneration on its own.
    enum class Regeneration { Queued, Replaced, InFlight, NotTaken };
    Regeneration request_regeneration(int idx, const std::string& text);

    // Any thread. No prompt is sent from now on; what generates finishes and
    // downloads, and the batch then ends. Returns the paid generations in
    // flight now (what the user waits for).
    int stop_sending();
    // Any thread. The batch ends at once: its browsers are quit, and what was
    // paid and not fetched stays recorded for the next run to look for.
    void stop_now();
    // Whether stop_sending or stop_now was asked for.
    bool sending_stopped() const { return shared_.sending_stopped.load() || shared_.stop_now.load(); }

private:
    void take_holdings();
    void plan_reconciles(const std::vector<std::string>& accounts);
    void stop_pending();
    void end_the_rest();

    RunHost& host_;
    RunSettings settings_;
    DriverFactory make_driver_;
    Holdings::Hold hold_;
    std::optional<std::string> refusal_;
    bool folder_in_use_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<Quittable>>> sign_ins_;
    // The workers' browsers, for a stop at once.
    std::mutex browsers_mutex_;
    std::vector<std::weak_ptr<Quittable>> browsers_;
    ListWorkQueue queue_;
    RunRecord record_;
    BatchShared shared_;
};

// The run's thread body for a front end that needs no handle on the batch.
void bootstrap(RunHost& host, const RunSettings& settings, const DriverFactory& make_driver);

// The log tag of a batch over these profiles ("Varrow"; "A+B" for several).
std::string batch_tag(const RunSettings& settings);

}  // namespace clipmill::runs
