#include "cli/cli_host.hpp"

#include "core/settings.hpp"

namespace clipmill::cli {

CliHost::CliHost(ConsoleLog& log, flow::FlowSite site, int accounts)
    : log_(log), site_(std::move(site)), accounts_(accounts < 1 ? 1 : accounts) {}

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

void CliHost::run_started(std::size_t total, bool regeneration) {
    if (regeneration) return;
    std::lock_guard lock(progress_mutex_);
    progress_.start(total, MAX_INFLIGHT * accounts_);
    log_.set_status(runs::BatchProgress::line(progress_.snapshot()));
}

void CliHost::prompt_status(const runs::PromptStatus& status) {
    if (!log_.has_status_line()) return;
    std::lock_guard lock(progress_mutex_);
    progress_.update(status);
    log_.set_status(runs::BatchProgress::line(progress_.snapshot()));
}

void CliHost::run_summary(const runs::RunSummary& summary) {
    {
        std::lock_guard lock(progress_mutex_);
        summary_ = summary;
    }
    // The result line has been logged; the status line has nothing to add.
    log_.end_status();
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
    for (auto& d : copy) {
        try {
            d->quit();
        } catch (...) {
        }
    }
}

}  // namespace clipmill::cli
