// What the workers of one batch share: the host, the queue, the record, the
// counts, and the flags that tell a worker when the batch as a whole is done.
#pragma once
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include "media/merge.hpp"
#include "runs/holdings.hpp"
#include "runs/paid_sends.hpp"
#include "runs/prompt_status.hpp"
#include "runs/run_host.hpp"
#include "runs/run_record.hpp"
#include "runs/run_settings.hpp"
#include "runs/work_queue.hpp"

namespace clipmill::runs {

struct BatchShared {
    BatchShared(RunHost& h, WorkQueue& q, RunRecord& r, const RunSettings& s)
        : host(h), queue(q), record(r), settings(s) {}

    RunHost& host;
    WorkQueue& queue;
    RunRecord& record;
    const RunSettings& settings;

    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<int> skipped{0};
    std::atomic<int> submissions{0};
    // Skipped because the file at their name is another prompt's video.
    std::atomic<int> other_prompt{0};
    // Kept videos whose first (last) frame is not the row's picture.
    std::atomic<int> frame_mismatches{0};
    // Said once: no ffmpeg, so no frame is checked.
    std::atomic<bool> told_no_ffmpeg{false};

    // The ffmpeg a frame check runs, looked up once; none: checks are skipped.
    std::optional<std::string> ffmpeg() {
        std::call_once(ffmpeg_once_, [this] { ffmpeg_ = media::find_ffmpeg(); });
        return ffmpeg_;
    }
    // Never sent: still queued, or never handed out, when the batch ended.
    std::atomic<int> not_sent{0};

    // Downloads cannot be written (disk full, read-only): no worker submits more.
    std::atomic<bool> storage_exhausted{false};
    std::atomic<bool> any_blocked{false};
    // An account stopped submitting because its Creates showed no card.
    std::atomic<bool> any_page_changed{false};
    std::atomic<bool> any_browser_gone{false};
    // An account could not open Flow's address.
    std::atomic<bool> any_unreachable{false};
    std::atomic<bool> stopped{false};
    // The user asked to send no more: what generates finishes and downloads.
    std::atomic<bool> sending_stopped{false};
    // The user asked to end the batch at once, the program going on.
    std::atomic<bool> stop_now{false};

    // The batch is to end now: the user's stop or the program's.
    bool stopping() const { return stop_now.load() || host.shutdown_requested(); }

    // Why prompts were left unsent, in the words of the end notice, each once
    // ("đã chạm mức credit tối đa"); any thread.
    void note_unsent_reason(const std::string& why) {
        std::lock_guard hold(reasons_mutex_);
        if (std::find(unsent_reasons_.begin(), unsent_reasons_.end(), why) == unsent_reasons_.end())
            unsent_reasons_.push_back(why);
    }
    std::vector<std::string> unsent_reasons() const {
        std::lock_guard hold(reasons_mutex_);
        return unsent_reasons_;
    }

    // Workers that hold prompts (taken, in flight or downloading). A worker
    // whose queue ran dry ends only once no other worker holds any, since a
    // prompt another worker gives back must still find someone to take it.
    std::atomic<int> workers_holding{0};

    // Sends an earlier run pressed and never kept, by the account that
    // pressed them: that account's worker looks for their results before it
    // sends anything. Filled before the workers start, read-only after.
    std::map<std::string, std::vector<PaidSend>> reconciles;

    // Set by the batch: the hold its prompts are marked under.
    const Holdings::Hold* prompt_hold = nullptr;

    // A prompt that reaches an end is no longer in flight; the owner learns
    // it before the front end does, so a row freed by this report can be
    // regenerated at once.
    void status(const PromptStatus& s) {
        if (prompt_hold && ended(s.state)) host.holdings().release_prompt(*prompt_hold, s.index);
        try {
            host.prompt_status(s);
        } catch (...) {
        }
    }
    static bool ended(PromptState st) {
        return st == PromptState::Done || st == PromptState::Failed || st == PromptState::Stopped ||
               st == PromptState::Skipped || st == PromptState::SkippedOtherPrompt;
    }

    void report_slots(const std::string& who, int n) {
        try {
            host.slots_working(who, n);
        } catch (...) {
        }
    }

    // The error box of a block shows once per batch, however many accounts.
    bool first_block_notice() { return !block_noticed.exchange(true); }

    // Workers still able to submit. A worker leaves through one of the two
    // calls below (a blocked one at the block, though it goes on following
    // what it has in flight), and a regeneration is queued only while one is
    // left, all under one lock: a regeneration asked for while the last
    // worker decides to end either finds that worker still there or is
    // refused (and runs on its own), never lost in a queue nobody reads.
    void set_workers(int n) {
        std::lock_guard hold(accept_mutex_);
        workers_alive_ = n;
        submitters_ = n;
    }
    // Workers that may still submit: a worker that is blocked, cannot type,
    // or ended is no longer one (each says so once). A prompt one account
    // cannot submit is given up only when no other account can.
    void submitter_gone() { submitters_.fetch_sub(1); }
    int submitters_left() const { return submitters_.load(); }
    // Called by a worker that holds nothing: true, and the worker is gone from
    // the batch, when nothing is left for it to do.
    bool leave_if_done() {
        std::lock_guard hold(accept_mutex_);
        if (!queue.empty() || workers_holding.load() > 0 || !picture_rows_.empty()) return false;
        --workers_alive_;
        return true;
    }
    // Any other end of a worker (stopped, blocked, browser gone, no start).
    void leave() {
        std::lock_guard hold(accept_mutex_);
        --workers_alive_;
    }
    // Rows with pictures are made only where the page has picture slots. An
    // account on a page without them hands such a row on while an account
    // with them still submits; when the last one stops, the rows handed on
    // go back to the queue, to fail where they are taken.
    void picture_page_open() {
        std::lock_guard hold(accept_mutex_);
        ++picture_pages_;
    }
    void picture_page_closed() {
        std::lock_guard hold(accept_mutex_);
        if (--picture_pages_ > 0) return;
        for (auto it = picture_rows_.rbegin(); it != picture_rows_.rend(); ++it) queue.put_back(std::move(*it));
        picture_rows_.clear();
    }
    // False (the row left with the caller) when no account can make it.
    bool hand_on_picture_row(WorkItem& w) {
        std::lock_guard hold(accept_mutex_);
        if (picture_pages_ <= 0) return false;
        picture_rows_.push_back(std::move(w));
        return true;
    }
    std::optional<WorkItem> take_picture_row() {
        std::lock_guard hold(accept_mutex_);
        if (picture_rows_.empty()) return std::nullopt;
        WorkItem w = std::move(picture_rows_.front());
        picture_rows_.pop_front();
        return w;
    }

    // Empty when no worker can submit it any more (the caller runs it on its own).
    std::optional<WorkQueue::Offer> queue_regeneration(WorkItem w) {
        std::lock_guard hold(accept_mutex_);
        if (workers_alive_ <= 0 || stopped.load() || storage_exhausted.load() || sending_stopped.load() || stopping())
            return std::nullopt;
        return queue.offer_regeneration(std::move(w));
    }

private:
    std::once_flag ffmpeg_once_;
    std::optional<std::string> ffmpeg_;
    mutable std::mutex reasons_mutex_;
    std::vector<std::string> unsent_reasons_;
    std::mutex accept_mutex_;
    int workers_alive_ = 0;
    int picture_pages_ = 0;
    std::deque<WorkItem> picture_rows_;
    std::atomic<int> submitters_{0};
    std::atomic<bool> block_noticed{false};
};

}  // namespace clipmill::runs
