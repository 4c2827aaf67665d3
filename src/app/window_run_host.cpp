#include "app/widgets.hpp"
#include "app/window_run_host.hpp"

#include "app/account_list.hpp"
#include "app/batch_notice.hpp"
#include "app/logger.hpp"
#include "app/uc_login_app.hpp"

namespace clipmill::app {

LogSink& WindowRunHost::logger() { return *app_.logger; }
PromptList& WindowRunHost::prompts() { return app_.prompts; }
const flow::FlowSite& WindowRunHost::site() const { return app_.site(); }
const runs::RunTimings& WindowRunHost::timings() const { return app_.run_timings(); }
bool WindowRunHost::shutdown_requested() const { return app_.shutdown.is_set(); }
void WindowRunHost::add_driver(std::shared_ptr<Quittable> browser) { app_.add_driver(std::move(browser)); }

// The holdings know what still runs; the flag alone would let whichever run
// ends first clear the state of another.
void WindowRunHost::set_busy(bool) {
    UCLoginApp& app = app_;
    app.ui([&app] { app.update_busy(); });
}

void WindowRunHost::refresh_prompt_row_after_save(int idx) { app_.refresh_prompt_row_after_save(idx); }

void WindowRunHost::show_error(const std::string& title, const std::string& text) {
    UCLoginApp& app = app_;
    app.ui([&app, title, text] { app.dialogs().error(app.root, title, text); });
}

void WindowRunHost::batch_finished() { app_.is_running = false; }

void WindowRunHost::prompt_status(const runs::PromptStatus& status) { app_.row_status->post_status(status); }

void WindowRunHost::slots_working(const std::string& who, int count) { app_.row_status->post_slots(who, count); }

void WindowRunHost::account_balance(const std::string& who, long long credits) {
    UCLoginApp& app = app_;
    app.ui([&app, who, credits] {
        if (app.accounts) app.accounts->set_balance(who, credits);
    });
}

void WindowRunHost::credits_spent(const std::string& who, long long spent_this_batch) {
    long long total = 0;
    {
        const std::lock_guard hold(spent_mutex_);
        spent_this_batch_[who] = spent_this_batch;
        total = spent_before_[who] + spent_this_batch;
    }
    UCLoginApp& app = app_;
    app.ui([&app, who, total] {
        if (app.accounts) app.accounts->set_spent(who, total);
    });
}

void WindowRunHost::run_started(std::size_t total, bool regeneration) {
    // A regeneration of its own shows on its row only, and spends outside
    // any batch's count.
    if (regeneration) return;
    {
        // The batch before has ended (its workers are joined before its
        // summary): its totals become the base of the new batch's.
        const std::lock_guard hold(spent_mutex_);
        for (const auto& [who, spent] : spent_this_batch_) spent_before_[who] += spent;
        spent_this_batch_.clear();
    }
    app_.row_status->post_batch_started(total, app_.batch_slots());
}

void WindowRunHost::run_summary(const runs::RunSummary& summary) {
    app_.row_status->post_batch_ended();
    UCLoginApp& app = app_;
    app.ui([&app, summary] {
        notify_batch_done(app.root, *app.logger, summary);
        const std::string text = batch_notice_text(summary);
        app.show_batch_notice(text);
        // The videos made change what the next batch of the list would cost.
        app.update_plan_line();
        // Nothing was sent because Flow never opened: an error to act on,
        // not a result of "0 done, 0 failed".
        if (summary.unreachable && summary.submissions == 0 && summary.done == 0)
            app.dialogs().error(app.root, "Không mở được Flow", text);
    });
}

}  // namespace clipmill::app
