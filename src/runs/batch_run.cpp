#include "runs/batch_run.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "diagnostics/artifacts.hpp"
#include "flow/flow_pages.hpp"
#include "flow/result_cards.hpp"
#include "media/download.hpp"
#include "runs/run_text.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

using Clock = std::chrono::steady_clock;

// One prompt submitted to Flow whose card has been found. Holds copies of the
// prompt's values as submitted, so a later edit or a new list leaves it alone.
struct InflightJob {
    int index = 0;
    std::string prompt;
    std::string card_xp;
    std::string target;
    Clock::time_point t0;
    int retries = 0;
};

void pause(Secs s) { std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(s)); }

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(u8path(path), ec);
}

std::chrono::milliseconds ms(Secs s) { return std::chrono::duration_cast<std::chrono::milliseconds>(s); }

class BatchWorker {
public:
    BatchWorker(RunHost& host, const std::string& who, const std::optional<std::string>& model,
                const std::optional<std::string>& aspect, webdriver::Browser& driver, bool headless)
        : host_(host), log_(host.logger()), t_(host.timings()), who_(who), model_(model), aspect_(aspect),
          driver_(driver), headless_(headless) {}

    void run() {
        last_progress_ = Clock::now();
        log("Điều hướng tới Flow…");
        driver_.navigate(host_.site().about_url());
        flow::click_create_with_flow(driver_, log_, who_);
        flow::dismiss_flow_changelog_if_present(driver_, log_, who_);

        while (!host_.shutdown_requested() && (next_ptr_ < host_.prompts().size() || !inflight_.empty())) {
            keep_alive();
            detect_stall();
            top_up();
            if (inflight_.empty()) {
                if (next_ptr_ >= host_.prompts().size()) break;
                pause(t_.pause_idle);
                continue;
            }
            poll();
        }
        log("Hoàn tất lô prompts.");
    }

private:
    void log(const std::string& msg) { log_.log(tagged(who_, msg)); }

    void dump(const char* tag, const std::optional<std::string>& card_xp, std::optional<int> idx) {
        diagnostics::dump_artifacts(&driver_, log_, who_, tag, card_xp, idx);
    }

    void keep_alive() {
        const auto now = Clock::now();
        if (last_keepalive_ && now - *last_keepalive_ <= t_.keepalive) return;
        last_keepalive_ = now;
        try {
            driver_.execute("window.scrollBy(0, 300);");
            driver_.execute("window.scrollBy(0, -260);");
        } catch (const std::exception&) {
        }
        try {
            flow::dismiss_flow_changelog_if_present(driver_, log_, who_);
        } catch (const std::exception&) {
        }
    }

    void detect_stall() {
        if (!headless_) return;
        const auto now = Clock::now();
        if (now - last_progress_ > t_.stall) {
            dump("stall_batch", std::nullopt, std::nullopt);
            last_progress_ = now;
        }
    }

    // Advances to the next prompt and forgets the card-less submissions of this one.
    void advance() {
        ++next_ptr_;
        sends_without_card_ = 0;
    }

    void top_up() {
        while (!host_.shutdown_requested() && static_cast<int>(inflight_.size()) < t_.max_inflight) {
            const PromptList::Read r = host_.prompts().read(next_ptr_);
            if (!r.item) return;
            const PromptItem& item = *r.item;
            if (file_exists(item.target)) {
                log("BỎ QUA Prompt" + std::to_string(item.index) + " (đã có file).");
                advance();
                continue;
            }
            if (item.text != counted_text_) {
                counted_text_ = item.text;
                sends_without_card_ = 0;
            }
            log("Gửi prompt " + std::to_string(item.index) + "/" + std::to_string(r.count) + "…");
            try {
                if (!first_prompt_done_) {
                    flow::prepare_first_project(driver_, log_, who_, item.text, model_, aspect_);
                    first_prompt_done_ = true;
                } else {
                    flow::type_next_prompt(driver_, item.text, log_, who_);
                }
            } catch (const std::exception& e) {
                log("Lỗi khi gửi prompt: " + error_text(e));
                if (headless_) dump("exception_push", std::nullopt, item.index);
                advance();
                continue;
            }

            const auto card = flow::wait_card_for_prompt(driver_, item.text, ms(t_.card_appear));
            if (!card) {
                // Every submission is a paid generation in the user's account, so a
                // prompt whose card never shows is given up after a few attempts
                // instead of being sent again on every pass.
                ++sends_without_card_;
                const bool give_up = sends_without_card_ >= t_.sends_without_card_max;
                if (give_up) {
                    log("Bỏ Prompt" + std::to_string(item.index) + ": không thấy card sau " +
                        std::to_string(sends_without_card_) + " lần gửi.");
                } else {
                    log("Chưa thấy card cho Prompt" + std::to_string(item.index) + "; sẽ thử lại.");
                }
                if (headless_) dump("no_card_after_send", std::nullopt, item.index);
                if (give_up) {
                    advance();
                    continue;
                }
                pause(t_.pause_no_card);
                return;
            }

            InflightJob job;
            job.index = item.index;
            job.prompt = item.text;
            job.card_xp = *card;
            job.target = item.target;
            job.t0 = Clock::now();
            inflight_.push_back(std::move(job));
            log("+Queued Prompt" + std::to_string(item.index) + ": " + text::first_code_points(item.text, 60) +
                "… | Inflight=" + std::to_string(inflight_.size()));
            advance();
            pause(t_.pause_after_queue);
        }
    }

    // Looks at each job once, oldest first; at most one job completes per pass.
    void poll() {
        std::optional<std::size_t> completed;
        for (std::size_t i = 0; i < inflight_.size(); ++i) {
            InflightJob& job = inflight_[i];
            if (poll_job(job)) {
                completed = i;
                break;
            }
        }
        if (completed) {
            inflight_.erase(inflight_.begin() + static_cast<std::ptrdiff_t>(*completed));
            log("-Freed slot. Inflight=" + std::to_string(inflight_.size()));
        } else {
            pause(t_.pause_after_poll);
        }
    }

    // True when the job completed in this look.
    bool poll_job(InflightJob& job) {
        const std::string idx = std::to_string(job.index);

        try {
            driver_.find(webdriver::By::xpath(job.card_xp));
        } catch (const std::exception&) {
            try {
                if (auto xp = flow::wait_card_for_prompt(driver_, job.prompt, ms(t_.card_comeback))) job.card_xp = *xp;
            } catch (const std::exception&) {
            }
        }

        if (Clock::now() - job.t0 > t_.job_max) {
            if (job.retries < t_.retry_max) {
                log("Prompt" + idx + " quá " + secs_text(t_.job_max) + "s → retry (" + std::to_string(job.retries + 1) +
                    "/" + std::to_string(t_.retry_max) + ").");
                if (headless_) dump("job_timeout_retry", job.card_xp, job.index);
                try {
                    flow::type_next_prompt(driver_, job.prompt, log_, who_);
                    const auto card =
                        flow::wait_card_for_prompt(driver_, job.prompt, ms(std::max(t_.retry_card_min, t_.card_appear)));
                    if (card) {
                        job.card_xp = *card;
                        job.t0 = Clock::now();
                        job.retries += 1;
                        return false;
                    }
                } catch (const std::exception& e) {
                    log("Retry Prompt" + idx + " lỗi: " + error_text(e));
                }
            }
            log("BỎ Prompt" + idx + " vì quá hạn.");
            if (headless_) dump("job_timeout_drop", job.card_xp, job.index);
            return true;
        }

        if (flow::is_card_failed(driver_, job.card_xp)) {
            log("Prompt" + idx + " vi phạm/failed -> bỏ.");
            if (headless_) dump("card_failed", job.card_xp, job.index);
            return true;
        }

        if (flow::js_card_has_video_ready(driver_, job.card_xp)) {
            const auto src = flow::wait_video_src_http(driver_, job.card_xp, ms(t_.grab_src));
            if (!src) {
                log("Prompt" + idx + ": Không lấy được URL <video> (http). Bỏ.");
                if (headless_) dump("no_http_src", job.card_xp, job.index);
            } else if (media::http_download(*src, job.target, log_, who_)) {
                host_.refresh_prompt_row_after_save(job.index);
                last_progress_ = Clock::now();
            } else if (headless_) {
                dump("http_download_failed", job.card_xp, job.index);
            }
            return true;
        }
        return false;
    }

    RunHost& host_;
    LogSink& log_;
    const RunTimings& t_;
    std::string who_;
    std::optional<std::string> model_;
    std::optional<std::string> aspect_;
    webdriver::Browser& driver_;
    bool headless_;

    std::vector<InflightJob> inflight_;
    std::size_t next_ptr_ = 0;
    bool first_prompt_done_ = false;
    Clock::time_point last_progress_;
    std::optional<Clock::time_point> last_keepalive_;
    int sends_without_card_ = 0;
    std::string counted_text_;
};

}  // namespace

void worker_batch(RunHost& host, const std::string& who, const std::optional<std::string>& model_choice,
                  const std::optional<std::string>& aspect_choice, std::shared_ptr<webdriver::Browser> driver,
                  bool headless) {
    LogSink& log = host.logger();
    try {
        BatchWorker(host, who, model_choice, aspect_choice, *driver, headless).run();
    } catch (const std::exception& e) {
        log.log(tagged(who, "Lỗi worker: " + error_text(e)));
        try {
            diagnostics::dump_artifacts(driver.get(), log, who, "worker_exception", std::nullopt, std::nullopt);
        } catch (...) {
        }
    } catch (...) {
        log.log(tagged(who, "Lỗi worker: lỗi không rõ"));
    }
    try {
        driver->quit();
    } catch (...) {
    }
    log.log(tagged(who, "Đã đóng trình duyệt."));
}

void bootstrap(RunHost& host, const RunSettings& settings, const DriverFactory& make_driver) {
    const std::string who = PROFILE_NAME;
    try {
        std::shared_ptr<webdriver::Browser> driver = make_driver(settings.profile_dir, std::nullopt, settings.headless,
                                                                 settings.use_gpu);
        host.add_driver(driver);
        worker_batch(host, who, settings.model_choice, settings.aspect_choice, driver, settings.headless);
    } catch (const std::exception& e) {
        try {
            host.logger().log(tagged(who, "Lỗi khởi chạy: " + error_text(e)));
            host.show_error("Lỗi", "Không thể khởi chạy:\n" + error_text(e));
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        host.batch_finished();
        host.set_busy(false);
    } catch (...) {
    }
}

}  // namespace clipmill::runs
