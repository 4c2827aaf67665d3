// What the run engines need of a front end (the window or the command line):
// the log, the list, the browsers to quit at shutdown, and a few UI effects
// that the window carries out on its own thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "core/quittable.hpp"
#include "flow/flow_site.hpp"
#include "prompts/prompt_list.hpp"
#include "runs/holdings.hpp"
#include "runs/prompt_status.hpp"
#include "runs/run_timings.hpp"

namespace clipmill::runs {

// How a batch ended, for the front end's last word (a tray message, an exit status).
struct RunSummary {
    int done = 0;
    int failed = 0;
    int skipped = 0;
    int submissions = 0;     // paid submissions: Create presses that were not refused
    bool stopped = false;    // ended by the shutdown
    bool blocked = false;    // Flow blocked an account
    bool browser_gone = false;  // a browser or its driver died during the run
    bool page_changed = false;  // an account stopped: its Creates in a row showed no card
    bool not_started = false;   // nothing could start (no writable Downloads, no browser)
    bool folder_in_use = false; // another program runs in the working folder
    bool site_invalid = false;  // the page description's XPaths did not compile; nothing was sent
    bool stopped_by_user = false;  // "Dừng gửi" (or a first Ctrl+C) or a stop at once, the program going on
    bool unreachable = false;      // an account could not open Flow's address
    int not_sent = 0;              // prompts of the list never sent in this run, nor done before it
    int other_prompt = 0;          // skipped: their file is another prompt's video
    int frame_mismatches = 0;      // kept videos whose first (last) frame is not their row's picture
    int paid_unfetched = 0;        // paid sends of this list not kept: the next run looks for them
    std::vector<std::string> unsent_reasons;  // why prompts were left unsent, each once
};

class RunHost {
public:
    virtual ~RunHost() = default;

    virtual LogSink& logger() = 0;
    virtual PromptList& prompts() = 0;
    virtual const flow::FlowSite& site() const = 0;
    virtual const RunTimings& timings() const = 0;

    // Set once the program is closing; the batch run tests it at each step.
    virtual bool shutdown_requested() const = 0;
    // Keeps a started browser so that the shutdown can quit it.
    virtual void add_driver(std::shared_ptr<Quittable> browser) = 0;

    // UI effects; a window runs them on its UI thread and drops them once closing.
    virtual void set_busy(bool busy) = 0;
    virtual void refresh_prompt_row_after_save(int idx) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // The batch run has ended (clears the front end's running flag).
    virtual void batch_finished() = 0;

    // Where one prompt stands now. Any thread; must not block for long.
    virtual void prompt_status(const PromptStatus& status) {}
    // The batch's account `who` works `count` prompts at once from now on:
    // its cap when it starts or Flow's limit moves the cap, 0 once it no
    // longer submits. Any thread; for the time left of the batch.
    virtual void slots_working(const std::string& who, int count) {}
    // What the page showed as account `who`'s balance, last read (the newer
    // page shows one). Any thread.
    virtual void account_balance(const std::string& who, long long credits) {}
    // What this batch's sends on account `who` have cost so far, refunds
    // taken off: told each time it changes, never for a page without prices.
    // Counts from 0 again in each batch. Any thread.
    virtual void credits_spent(const std::string& who, long long spent_this_batch) {}
    // A run (batch or regeneration) has started with this many prompts in its list.
    virtual void run_started(std::size_t total, bool regeneration) {}
    // The batch's result, just before batch_finished().
    virtual void run_summary(const RunSummary& summary) {}

    // Who holds which profile, prompt and folder in this front end's program.
    Holdings& holdings() { return holdings_; }

private:
    Holdings holdings_;
};

}  // namespace clipmill::runs
