/*
 * Serves a batch run without a window: errors and progress go to the console, and a stop request
 * quits the registered browsers. run_started resets the counts and starts a ticker thread, worker
 * reports update the counts under progress_mutex_, and run_summary stops the ticker before it
 * clears the status line. Separate mutexes guard the browsers, the counts and the ticker.
 */
#include "cli/cli_host.hpp"

#include "core/settings.hpp"

namespace clipmill::cli {

CliHost::CliHost(ConsoleLog& log, flow::FlowSite site, int accounts)
    : log_(log), site_(std::move(site)), accounts_(accounts < 1 ? 1 : accounts) {}

CliHost::~CliHost() { stop_ticking(); }

// The flag is set and the list copied under this same mutex, so a browser is either in
// request_shutdown's copy or sees the flag here.
void CliHost::add_driver(std::shared_ptr<Quittable> browser) {
    std::lock_guard lock(drivers_mutex_);
    drivers_.push_back(std::move(browser));
    // A stop that came while this browser was starting must still end it.
    if (shutdown_) {
        try {
            drivers_.back()->quit();
        } catch (...) {
        }
    }
}

void CliHost::show_error(const std::string& title, const std::string& text) {
    had_error_ = true;
    log_.error_line(title + ": " + text);
}

// The caller must hold progress_mutex_.
void CliHost::redraw_status_locked() { log_.set_status(runs::BatchProgress::line(progress_.snapshot())); }

void CliHost::run_started(std::size_t total, bool regeneration) {
    if (regeneration) return;
    {
        std::lock_guard lock(progress_mutex_);
        progress_.start(total, MAX_INFLIGHT * accounts_);
        redraw_status_locked();
    }
    if (log_.has_status_line()) start_ticking();
}

void CliHost::slots_working(const std::string& who, int count) {
    std::lock_guard lock(progress_mutex_);
    progress_.set_slots(who, count);
}

void CliHost::prompt_status(const runs::PromptStatus& status) {
    if (!log_.has_status_line()) return;
    std::lock_guard lock(progress_mutex_);
    progress_.update(status);
    redraw_status_locked();
}

void CliHost::run_summary(const runs::RunSummary& summary) {
    // Stopping first keeps a late tick from drawing the line again after end_status.
    stop_ticking();
    {
        std::lock_guard lock(progress_mutex_);
        summary_ = summary;
    }
    // The result line has been logged; the status line has nothing to add.
    log_.end_status();
}

void CliHost::start_ticking() {
    std::lock_guard hold(tick_mutex_);
    if (ticking_ || ticker_.joinable()) return;
    ticking_ = true;
    ticker_ = std::thread([this] {
        std::unique_lock lock(tick_mutex_);
        while (ticking_) {
            if (tick_wake_.wait_for(lock, STATUS_TICK, [this] { return !ticking_; })) break;
            // Released so that the ticker never holds both mutexes while it draws.
            lock.unlock();
            {
                std::lock_guard progress(progress_mutex_);
                redraw_status_locked();
            }
            lock.lock();
        }
    });
}

void CliHost::stop_ticking() {
    {
        std::lock_guard hold(tick_mutex_);
        ticking_ = false;
    }
    tick_wake_.notify_all();
    // Joined outside tick_mutex_, which the ticker needs to leave its loop; a thread cannot join
    // itself.
    if (ticker_.joinable() && ticker_.get_id() != std::this_thread::get_id()) ticker_.join();
}

std::optional<runs::RunSummary> CliHost::summary() const {
    std::lock_guard lock(progress_mutex_);
    return summary_;
}

void CliHost::request_shutdown() {
    std::vector<std::shared_ptr<Quittable>> copy;
    {
        std::lock_guard lock(drivers_mutex_);
        shutdown_ = true;
        copy = drivers_;
    }
    // Quitting works on a copy so that drivers_mutex_ is not held meanwhile.
    for (auto& d : copy) {
        try {
            d->quit();
        } catch (...) {
        }
    }
}

}  // namespace clipmill::cli
