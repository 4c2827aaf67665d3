#include "runs/batch_worker.hpp"

#include <algorithm>
#include <set>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <functional>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "diagnostics/artifacts.hpp"
#include "flow/card_arrival.hpp"
#include "flow/card_book.hpp"
#include "flow/credits.hpp"
#include "flow/flow_pages.hpp"
#include "flow/page_recognition.hpp"
#include "flow/radio_settings.hpp"
#include "flow/tiles.hpp"
#include "flow/result_cards.hpp"
#include "flow/site_browser_check.hpp"
#include "media/download.hpp"
#include "runs/download_pool.hpp"
#include "runs/pacing.hpp"
#include "runs/paid_sends.hpp"
#include "runs/refusal.hpp"
#include "prompts/picture_file.hpp"
#include "runs/row_pictures.hpp"
#include "runs/row_plan.hpp"
#include "runs/send_step.hpp"
#include "runs/run_text.hpp"
#include "runs/sidecar.hpp"
#include "runs/video_fetch.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

void pause(Secs s) {
    if (s.count() > 0) std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(s));
}

Clock::duration dur(Secs s) { return std::chrono::duration_cast<Clock::duration>(s); }

// Why an account's stop leaves prompts unsent, as the end notice says it.
std::string unsent_reason_text(const std::string& key) {
    if (key == "budget") return "đã chạm mức credit tối đa";
    if (key == "credits") return "tài khoản hết credit";
    if (key == "price") return "không đọc được giá hoặc giá cao hơn dự tính";
    if (key == "blocked") return "Flow đã chặn tài khoản";
    if (key == "model" || key == "1080p" || key == "setting") return "trang không có lựa chọn đã chọn";
    if (key == "record") return "không ghi được nhật ký gửi";
    return "trang Flow có thể đã đổi";
}

// The browser is gone: the worker cannot go on with it.
struct BrowserGone {
    std::string reason;
};

// One prompt submitted to Flow whose card has been found. Holds copies of the
// prompt's values as submitted, so a later edit or a new list leaves it alone.
struct Job {
    WorkItem w;
    flow::CardClaim claim;          // the card its own Create made
    std::string card_xp;            // that card's locator at the last look (screenshots)
    Clock::time_point t0;           // acceptance of its current submission
    std::string submitted_at;       // ISO-8601, for the sidecar
    int attempt = 1;                // Create presses that reached Flow for it
    int extra = 0;                  // > 0: an unasked-for result of that send, kept as <name>_extra<k>
    bool told_slow = false;         // said once to be past the slow limit
    std::optional<Clock::time_point> ready_since;  // ready, waiting for its address
    std::optional<long long> price;           // what the page showed for its send
    std::optional<long long> balance_before;  // the balance just before it
    std::string original;                     // its 720p address, once ready (1080p asked)
    std::optional<Clock::time_point> upscale_since;  // its 1080p file asked for
    // Which of its row's outputs it is (from 1) of how many, and the row's
    // first file (w.item.target is this output's own file).
    int output = 1;
    int outputs = 1;
    std::string row_target;
    // The pictures its send carried (for the sidecar and the frame check).
    std::vector<Sidecar::Picture> pictures;
};

// What a finished download hands back to the worker.
struct Fetched {
    Job job;
    std::string url;
    std::string quality;
    media::DownloadResult result;
    FrameProofs proofs;  // the clip's first and last frame against the row's frames
};

class BatchWorker {
public:
    BatchWorker(BatchShared& shared, const std::string& who, webdriver::Browser& driver)
        : s_(shared),
          host_(shared.host),
          log_(shared.host.logger()),
          t_(shared.host.timings()),
          who_(who),
          driver_(driver),
          headless_(shared.settings.headless),
          pacing_(t_.max_inflight, t_.refusal_wait_first, t_.refusal_wait_longest),
          downloads_(std::max(1, t_.max_inflight)),
          page_(shared.host.site().page),
          book_(page_),
          budget_(shared.settings.max_credits),
          paid_(paid_sends_folder()) {}

    ~BatchWorker() { set_holding(false); }

    WorkerEnd run() {
        WorkerEnd end = WorkerEnd::Finished;
        try {
            last_progress_ = Clock::now();
            last_browser_call_ = Clock::now();
            s_.report_slots(who_, pacing_.cap());
            log("Điều hướng tới Flow…");
            try {
                page_ = flow::open_flow(driver_, host_.site(), log_, who_);
            } catch (const std::exception& e) {
                if (!browser_gone_reason(e)) {
                    s_.any_unreachable = true;
                    s_.note_unsent_reason("không mở được Flow");
                }
                throw;
            }
            book_ = flow::CardBook(page_);
            interactions_ = flow::interactions_for(page_);
            if (page_takes_pictures(page())) {
                s_.picture_page_open();
                picture_page_open_ = true;
            }
            if (page_fits()) {
                reconcile();
                end = loop();
            }
        } catch (const BrowserGone& g) {
            end = gone(g.reason);
        } catch (const std::exception& e) {
            if (auto reason = browser_gone_reason(e)) {
                end = gone(*reason);
            } else {
                finish(WorkerEnd::Error);
                throw;
            }
        }
        finish(end);
        return end;
    }

private:
    void log(const std::string& msg) { log_.log(tagged(who_, msg)); }

    const flow::PageDescription& page() const { return *page_; }

    // What the run asks of the page it reached, checked before any send:
    // the model chosen must be one the page offers.
    bool page_fits() {
        if (s_.settings.download_1080p && !flow::offers_upscale(page())) {
            stop_account("1080p", "Trang " + page().name +
                                      " không có bản tải 1080p; dừng tài khoản này, chưa gửi prompt nào (chọn 720p).");
            return false;
        }
        const auto& model = s_.settings.model_choice;
        if (model && !model->empty() && !page().offers_model(*model)) {
            std::string offered;
            for (const auto& m : page().model_names()) offered += (offered.empty() ? "" : ", ") + m;
            stop_account("model", "Trang " + page().name + " không có mô hình '" + *model + "' (có: " + offered +
                                      "). Dừng tài khoản này; chưa gửi prompt nào.");
            return false;
        }
        if (const auto line = budget_unchecked_line(page(), send_settings(), s_.settings.max_credits)) {
            stop_account("budget", *line);
            return false;
        }
        return true;
    }

    // What this account pressed Create for in an earlier run and never kept
    // (the run was stopped, killed or lost its power): each result is looked
    // for in its project first and followed when it is there (paid once);
    // only a prompt whose project shows no result of it is sent again, and
    // one whose project cannot be read is left to the user.
    void reconcile() {
        const auto it = s_.reconciles.find(who_);
        if (it == s_.reconciles.end()) return;
        for (const PaidSend& e : it->second) {
            if (s_.stopping()) return;
            std::optional<WorkItem> taken = s_.queue.take_held(e.index);
            if (!taken) continue;
            set_holding(true);
            WorkItem w = std::move(*taken);
            const std::string idx = std::to_string(w.item.index);
            log("Prompt" + idx + " đã được gửi lúc " + e.pressed_at + " mà chưa tải; tìm kết quả trong dự án " +
                (e.project.empty() ? std::string("?") : e.project) + " trước khi gửi lại.");
            status(w, PromptState::Submitting);
            std::optional<flow::NewCard> card;
            const Looked looked = look_in_project(e, w.item.text, card);
            if (looked == Looked::Found) {
                flow::CardsBefore before;
                before.count = e.results_before;
                before.ids = e.ids_before;
                Job job;
                job.claim = book_.accept(w.item.text, *card, before);
                job.card_xp = flow::card_xpath_for_prompt(page(), w.item.text);
                job.t0 = Clock::now();
                job.submitted_at = e.pressed_at;
                job.w = std::move(w);
                log("Prompt" + idx + ": đã thấy kết quả của lần gửi trước; theo dõi và tải, không gửi lại.");
                s_.record.event("reconciled", job.w.item.index, {{"who", who_}, {"found", true}, {"project", e.project}});
                status(job.w, PromptState::Generating, FailReason::None, job.t0);
                // The send's other results are the outputs it was written
                // down with; anything beyond them is left as it was.
                const std::vector<int> outs = e.outputs.empty() ? outputs_of(job.w) : e.outputs;
                std::vector<std::string> others = card->extra_ids;
                if (others.size() + 1 > outs.size()) others.resize(outs.size() - 1);
                follow_outputs(std::move(job), outs, others);
            } else if (looked == Looked::Absent) {
                log("Prompt" + idx + ": dự án không có kết quả của lần gửi trước; gửi lại.");
                s_.record.event("reconciled", w.item.index, {{"who", who_}, {"found", false}, {"project", e.project}});
                paid_.settled(w.item.index);
                put_back(std::move(w));
            } else {
                log("Prompt" + idx + ": không đọc được dự án " + (e.project.empty() ? std::string("?") : e.project) +
                    "; không gửi lại (có thể đã tính credit). Mở dự án trên Flow để lấy video.");
                s_.record.event("unfetched", w.item.index,
                                {{"who", who_}, {"prompt", w.item.text}, {"project", e.project}, {"reason", "unknown"}});
                status(w, PromptState::Stopped);
            }
        }
    }

    enum class Looked { Found, Absent, Unknown };

    // Opens the project and looks for the prompt's result that was not
    // there before its press. Absent only when the project's page is shown
    // (its prompt box is there) and no such result comes in the card wait.
    Looked look_in_project(const PaidSend& e, const std::string& text, std::optional<flow::NewCard>& card) {
        if (e.project.empty()) return Looked::Unknown;
        try {
            last_browser_call_ = Clock::now();
            if (project_url_ != e.project) {
                driver_.navigate(e.project);
                flow::dismiss_flow_changelog_if_present(driver_, page(), log_, who_);
                flow::find_prompt_box(driver_, page());
                project_url_ = e.project;
                settings_made_.reset();
                in_project_ = true;
            }
            flow::CardsBefore before;
            before.count = e.results_before;
            before.ids = e.ids_before;
            const auto deadline = Clock::now() + dur(t_.card_appear);
            for (;;) {
                card = flow::look_for_new_card(driver_, page(), text, before);
                if (card) return Looked::Found;
                if (Clock::now() >= deadline) return Looked::Absent;
                pause(Secs(0.25));
            }
        } catch (const std::exception& e2) {
            check_gone(e2);
        }
        return Looked::Unknown;
    }

    // The batch's own settings, for what is checked before any row's send.
    flow::SendSettings send_settings() const {
        flow::SendSettings s;
        s.model = s_.settings.model_choice;
        s.aspect = s_.settings.aspect_choice;
        s.duration = s_.settings.duration;
        return s;
    }

    SendPage send_page() {
        return SendPage{driver_, page_, interactions_, log_, who_, t_, paid_, &s_.any_blocked};
    }

    // This account sends no more in this batch, for a reason told in one line.
    void stop_account(const std::string& reason, const std::string& line) {
        log(line);
        s_.note_unsent_reason(unsent_reason_text(reason));
        s_.record.event("account_stopped", 0, {{"who", who_}, {"reason", reason}, {"detail", line}});
        cannot_submit();
    }

    void host_balance(long long credits) {
        try {
            host_.account_balance(who_, credits);
        } catch (...) {
        }
    }

    // The front end's tally of what this account spent: told on each change
    // of the budget, a charge or a refund.
    void report_spent() {
        const long long spent = budget_.spent();
        if (spent == reported_spent_) return;
        reported_spent_ = spent;
        try {
            host_.credits_spent(who_, spent);
        } catch (...) {
        }
    }

    // A page step that failed: how each role's candidates fare on the page
    // now goes beside the artifacts (where no page files are kept, a visible
    // browser, that file alone), so a page that changed can be told from one
    // that was slow.
    void page_step_failed(const char* tag, const std::optional<std::string>& card_xp, std::optional<int> idx,
                          const std::string& prompt, bool page_files) {
        nlohmann::json counted;
        try {
            counted = flow::site_check(driver_, page(), prompt);
        } catch (...) {
        }
        try {
            if (page_files) {
                diagnostics::dump_artifacts(&driver_, log_, who_, tag, card_xp, idx,
                                            counted.is_null() ? nullptr : &counted);
            } else if (!counted.is_null()) {
                diagnostics::save_site_check(log_, who_, tag, idx, counted);
            }
        } catch (...) {
        }
    }

    void dump(const char* tag, const std::optional<std::string>& card_xp, std::optional<int> idx) {
        try {
            diagnostics::dump_artifacts(&driver_, log_, who_, tag, card_xp, idx);
        } catch (...) {
        }
    }

    void status(const WorkItem& w, PromptState state, FailReason reason = FailReason::None,
                Clock::time_point since = {}) {
        PromptStatus st;
        st.index = w.item.index;
        st.state = state;
        st.reason = reason;
        st.regeneration = w.regeneration;
        st.who = who_;
        st.since = since;
        s_.status(st);
    }

    void set_holding(bool holding) {
        if (holding == holding_) return;
        holding_ = holding;
        if (holding) {
            s_.workers_holding.fetch_add(1);
        } else {
            s_.workers_holding.fetch_sub(1);
        }
    }

    // Any error met on the way is looked at: a gone browser ends the worker.
    void check_gone(const std::exception& e) {
        if (auto reason = browser_gone_reason(e)) throw BrowserGone{*reason};
    }

    bool submitting_allowed() const {
        // A block on any account of the batch stops every account's Create.
        return can_submit_ && !s_.storage_exhausted.load() && !s_.any_blocked.load() && !s_.sending_stopped.load() &&
               !s_.stopping();
    }

    // This account submits no more in this batch (blocked, its page shows no
    // cards, it cannot type); the others are told by the shared count.
    void cannot_submit() {
        if (!can_submit_) return;
        can_submit_ = false;
        s_.submitter_gone();
        if (picture_page_open_) {
            picture_page_open_ = false;
            s_.picture_page_closed();
        }
        s_.report_slots(who_, 0);
        // It follows what it has in flight, but takes no regeneration.
        if (!left_) {
            s_.leave();
            left_ = true;
        }
    }

    WorkerEnd end_without_submitting() const {
        if (blocked_) return WorkerEnd::Blocked;
        if (page_changed_) return WorkerEnd::PageChanged;
        if (submit_failed_) return WorkerEnd::SubmitErrors;
        return WorkerEnd::Finished;
    }

    WorkerEnd loop() {
        for (;;) {
            if (s_.stopping()) return WorkerEnd::Stopped;
            collect_downloads();
            keep_alive();
            detect_stall();
            if (submitting_allowed() && Clock::now() >= resume_at_) top_up();
            if (s_.stopping()) return WorkerEnd::Stopped;
            poll_upscales();

            if (!inflight_.empty()) {
                poll();
                if (page_lost_) return end_without_submitting();
                continue;
            }
            if (downloads_.pending() > 0 || !upscaling_.empty()) {
                probe_browser();
                pause(t_.pause_idle);
                continue;
            }
            if (!submitting_allowed()) return end_without_submitting();
            if (Clock::now() < resume_at_ && !s_.queue.empty()) {
                probe_browser();
                pause(t_.pause_idle);
                continue;
            }
            // Nothing held here. The batch is over once the queue is dry and
            // no other worker holds a prompt it might give back.
            set_holding(false);
            if (s_.leave_if_done()) {
                left_ = true;
                return WorkerEnd::Finished;
            }
            probe_browser();
            pause(t_.pause_idle);
        }
    }

    // A worker with nothing to ask of its browser still notices within a few
    // seconds when the browser has gone.
    void probe_browser() {
        if (Clock::now() - last_browser_call_ < dur(t_.liveness_probe)) return;
        last_browser_call_ = Clock::now();
        try {
            driver_.current_url();
        } catch (const std::exception& e) {
            check_gone(e);
        }
    }

    void keep_alive() {
        const auto now = Clock::now();
        if (last_keepalive_ && now - *last_keepalive_ <= dur(t_.keepalive)) return;
        last_keepalive_ = now;
        last_browser_call_ = now;
        try {
            driver_.execute("window.scrollBy(0, 300);");
            driver_.execute("window.scrollBy(0, -260);");
        } catch (const std::exception& e) {
            check_gone(e);
        }
        try {
            flow::dismiss_flow_changelog_if_present(driver_, page(), log_, who_);
        } catch (const std::exception& e) {
            check_gone(e);
        }
    }

    void detect_stall() {
        if (!headless_) return;
        const auto now = Clock::now();
        if (now - last_progress_ > dur(t_.stall)) {
            dump("stall_batch", std::nullopt, std::nullopt);
            last_progress_ = now;
        }
    }

    int generating() const { return static_cast<int>(inflight_.size()); }

    void top_up() {
        while (submitting_allowed() && generating() < pacing_.cap() && Clock::now() >= resume_at_) {
            set_holding(true);
            std::optional<WorkItem> taken;
            if (picture_page_open_) taken = s_.take_picture_row();
            if (!taken) taken = s_.queue.take();
            if (!taken) return;
            WorkItem w = std::move(*taken);
            if (!w.regeneration && w.outputs.empty()) {
                // A row of several videos that a stop left half made sends
                // only the ones still missing.
                const std::vector<int> missing = outputs_not_in_place(w.item);
                if (missing.empty()) {
                    skip(w);
                    continue;
                }
                if (static_cast<int>(missing.size()) < w.item.outputs()) w.outputs = missing;
            }
            // Each output is a generation of its own: a send of three needs
            // three free places (one that needs more than the cap allows
            // goes out alone).
            const int needs = static_cast<int>(outputs_of(w).size());
            if (generating() > 0 && generating() + needs > pacing_.cap()) {
                s_.queue.put_back(std::move(w));
                return;
            }
            if (!submit(std::move(w))) return;
        }
    }

    std::vector<int> outputs_not_in_place(const PromptItem& item) {
        std::vector<int> out;
        for (int k = 1; k <= item.outputs(); ++k) {
            if (!video_in_place(output_target(item, k), who_, log_)) out.push_back(k);
        }
        return out;
    }

    // The row asks for settings this account's page cannot make: it fails
    // before anything is sent, and the batch goes on.
    bool row_cannot_be_made(const WorkItem& w, std::string why) {
        while (!why.empty() && why.back() == '.') why.pop_back();
        log("Dòng " + std::to_string(w.item.index) + ": " + why + ". Không gửi dòng này.");
        s_.record.event("row_refused", w.item.index, {{"who", who_}, {"reason", why}});
        give_up(w, FailReason::RowSettings, why);
        return true;
    }

    void skip(const WorkItem& w) {
        const std::string idx = std::to_string(w.item.index);
        // A video made for another text at this index (a line was inserted
        // since) is kept, but the user is told it is not this prompt's.
        const bool other = holds_another_prompts_video(w.item);
        if (other) {
            log("BỎ QUA Prompt" + idx + " (đã có file, nhưng của prompt khác)");
            s_.record.event("skipped", w.item.index, {{"reason", "other_prompt"}, {"file", w.item.target}});
            status(w, PromptState::SkippedOtherPrompt);
            s_.other_prompt.fetch_add(1);
        } else {
            log("BỎ QUA Prompt" + idx + " (đã có file).");
            s_.record.event("skipped", w.item.index, {{"reason", "exists"}, {"file", w.item.target}});
            status(w, PromptState::Skipped);
        }
        s_.skipped.fetch_add(1);
    }

    PageSignals signals_before() {
        try {
            return read_page_signals(driver_, page(), /*mark_seen=*/true);
        } catch (const std::exception& e) {
            check_gone(e);
        }
        return {};
    }

    // A prompt taken but not submitted for good goes back to the queue, first,
    // for this or another account.
    void put_back(WorkItem w) {
        status(w, PromptState::Waiting);
        s_.queue.put_back(std::move(w));
    }

    // False when the top-up must stop for now (refused, card-less, blocked, an error).
    bool submit(WorkItem w) {
        const std::string idx = std::to_string(w.item.index);
        if (w.regeneration) {
            log("Tạo lại Prompt" + idx + ".mp4 …");
        } else {
            log("Gửi prompt " + idx + "/" + std::to_string(w.list_count) + "…");
        }
        status(w, PromptState::Submitting);
        SendAsk ask;
        ask.index = w.item.index;
        ask.prompt = w.item.text;
        ask.new_project = !first_prompt_done_ && !in_project_;
        ask.say_settings = !first_prompt_done_;
        const std::vector<int> outs = outputs_of(w);
        ask.settings = settings_for_row(s_.settings, w.item, static_cast<int>(outs.size()));
        // A row whose settings differ from what this browser's page was
        // last made to hold and read back has them made: the page is read
        // first and only what it does not hold is changed. A row like the
        // last one sends at once (reading the pane costs half a second a
        // send); the price read before every Create still tells a page whose
        // model or outputs changed behind our back.
        ask.settings.ingredients = !w.item.pictures.ingredients.empty();
        ask.make_settings = !settings_made_ || *settings_made_ != ask.settings;
        if (w.item.outputs() > 1) ask.outputs = outs;
        if (!w.item.pictures.empty() && !page_takes_pictures(page())) {
            // Another account's page may have the slots this one lacks.
            const int index = w.item.index;
            status(w, PromptState::Waiting);
            if (s_.hand_on_picture_row(w)) {
                log("Dòng " + std::to_string(index) + " có ảnh: để tài khoản trên trang có ô ảnh gửi.");
                return true;
            }
        }
        if (const auto why = flow::settings_unsupported(page(), ask.settings)) return row_cannot_be_made(w, *why);
        const std::string model = flow::model_for_page(page(), ask.settings.model).value_or("");
        if (const auto why = pictures_unsupported(page(), model, w.item.pictures)) return row_cannot_be_made(w, *why);
        std::vector<PreparedPicture> pictures;
        try {
            pictures = prepare_pictures(w.item);
        } catch (const PictureFileError& e) {
            return row_cannot_be_made(w, e.what());
        }
        ask.pictures = slot_pictures(pictures);
        if (outs.size() > 1 && results_carry_ids_ == false) {
            // Results told apart only by counting cannot be followed one by
            // one: the further videos of the send would be paid and lost.
            return row_cannot_be_made(w, "kết quả trên trang này không có mã riêng nên không theo dõi được " +
                                             std::to_string(outs.size()) + " video của một lần gửi");
        }
        // Refused before the send, a row leaves the page as it was; from
        // here on, only a settings step that ends tells what it holds.
        settings_made_.reset();
        bool settings_done = false;
        ask.settings_done = &settings_done;
        SendOutcome sent;
        SendPage at = send_page();
        try {
            last_browser_call_ = Clock::now();
            if (!first_prompt_done_ && !in_project_) book_.new_page();
            sent = send_prompt(at, budget_, ask);
            // Past the settings step, they are on the page (a later step
            // may still have kept Create unpressed).
            if (settings_done) settings_made_ = ask.settings;
        } catch (const std::exception& e) {
            // A prompt box that would not type leaves the settings made.
            if (settings_done) settings_made_ = ask.settings;
            // Create is pressed last: unless the browser went during the
            // press itself or after it, the prompt has cost nothing and is
            // another try's (or account's) to make.
            if (auto reason = browser_gone_reason(e)) {
                if (dynamic_cast<const flow::CreatePressLost*>(&e) != nullptr || pressed_for(w)) {
                    stopped_after_create(w);
                } else {
                    put_back(std::move(w));
                }
                throw BrowserGone{*reason};
            }
            return submit_error(std::move(w), e);
        }
        if (sent.balance_before) host_balance(*sent.balance_before);
        report_spent();
        if (sent.kind == SendOutcome::Kind::Withheld) {
            if (sent.withheld == "row_setting" || sent.withheld == "row_picture") return row_cannot_be_made(w, sent.line);
            if (sent.withheld == "blocked") {
                put_back(std::move(w));
                cannot_submit();
                return false;
            }
            stop_account(sent.withheld, sent.line);
            if (sent.withheld == "setting") page_step_failed("setting_not_made", std::nullopt, w.item.index, w.item.text, true);
            put_back(std::move(w));
            return false;
        }
        if (!first_prompt_done_) first_prompt_done_ = true;
        if (!sent.pressed) {
            return submit_error(std::move(w), std::runtime_error("Không bấm được 'Tạo'."));
        }
        submit_errors_ = 0;
        const int attempt = w.sends_without_card + 1;

        if (sent.kind == SendOutcome::Kind::Refused) return refused(std::move(w), sent.refusal, sent.notice);

        // Create was pressed and Flow said nothing against it: a paid submission.
        s_.submissions.fetch_add(1);
        nlohmann::json fields = {{"prompt", w.item.text}, {"attempt", attempt}, {"who", who_},
                                 {"regeneration", w.regeneration}, {"project", sent.project}};
        if (!w.item.name.empty()) fields["name"] = w.item.name;
        if (!w.item.settings.empty()) fields["settings"] = settings_json(ask.settings);
        if (!ask.outputs.empty()) fields["outputs"] = ask.outputs;
        if (!pictures.empty()) fields["pictures"] = pictures_json(sidecar_pictures(pictures));
        if (sent.price) fields["price"] = *sent.price;
        if (sent.balance_before) fields["balance_before"] = *sent.balance_before;
        s_.record.event("submitted", w.item.index, std::move(fields));

        if (sent.kind == SendOutcome::Kind::NoResult) return no_card(std::move(w), attempt);

        card_seen();
        pacing_.on_accepted();
        flow::NewCard card = sent.card;
        results_carry_ids_ = card.id.has_value();
        if (!card.ids_unique) ids_not_unique(w, card);
        Job job;
        job.claim = book_.accept(w.item.text, card, sent.before);
        job.card_xp = flow::card_xpath_for_prompt(page(), w.item.text);
        job.t0 = Clock::now();
        job.submitted_at = iso8601_now();
        job.attempt = attempt;
        job.price = sent.price;
        job.balance_before = sent.balance_before;
        job.pictures = sidecar_pictures(pictures);
        job.w = std::move(w);
        s_.record.event("card_found", job.w.item.index, {{"who", who_}});
        status(job.w, PromptState::Generating, FailReason::None, job.t0);
        follow_outputs(std::move(job), outs, card.extra_ids);
        log("+Queued Prompt" + idx + ": " + text::first_code_points(inflight_.back().w.item.text, 60) +
            "… | Inflight=" + std::to_string(inflight_.size()));
        pause(t_.pause_after_queue);
        return true;
    }

    static nlohmann::json settings_json(const flow::SendSettings& s) {
        nlohmann::json j = {{"outputs", s.outputs}};
        if (s.model) j["model"] = *s.model;
        if (s.aspect) j["aspect"] = *s.aspect;
        if (s.duration) j["duration"] = *s.duration;
        return j;
    }

    // One send's results, each followed as a job of its own: the first is
    // the send's own card, the others (its other tiles) the row's further
    // outputs in order; any beyond what was asked for are extra results.
    void follow_outputs(Job job, const std::vector<int>& outs, const std::vector<std::string>& other_ids) {
        const int row_outputs = job.w.item.outputs();
        rows_told_done_.erase(job.w.item.index);
        job.row_target = job.w.item.target;
        job.outputs = row_outputs;
        // The price is per send; each output carries its share, which a
        // failed output gives back.
        const int n = static_cast<int>(outs.size());
        if (job.price && n > 1) job.price = *job.price / n;
        Job own = job;
        own.output = outs.empty() ? 1 : outs.front();
        own.w.item.target = output_target(job.w.item, own.output);
        inflight_.push_back(std::move(own));
        std::vector<std::string> surplus;
        for (std::size_t i = 0; i < other_ids.size(); ++i) {
            if (i + 1 >= outs.size()) {
                surplus.push_back(other_ids[i]);
                continue;
            }
            Job next = job;
            next.output = outs[i + 1];
            next.w.item.target = output_target(job.w.item, next.output);
            next.claim = flow::CardClaim{};
            next.claim.prompt = job.w.item.text;
            next.claim.tile_id = other_ids[i];
            inflight_.push_back(std::move(next));
        }
        if (other_ids.size() + 1 < outs.size()) {
            // Paid for, but not to be told apart here: left to the user
            // (the send stays written down, so no run pays for them again).
            log("Prompt" + std::to_string(job.w.item.index) + ": trang hiện " + std::to_string(other_ids.size() + 1) +
                " kết quả cho lần gửi " + std::to_string(outs.size()) +
                " video; theo dõi những kết quả đã thấy, các video còn lại (đã tính credit) lấy ở dự án Flow: " +
                (project_url_.empty() ? std::string("?") : project_url_));
            s_.record.event("outputs_missing", job.w.item.index,
                            {{"who", who_}, {"asked", outs.size()}, {"seen", other_ids.size() + 1}});
        }
        if (!surplus.empty()) extra_results(inflight_.back(), surplus);
    }

    // Whether the prompt's send is written down as pressed (the browser went
    // after the press was recorded: Flow may have taken it).
    bool pressed_for(const WorkItem& w) const {
        const auto open = paid_.find(w.item.index);
        return open && open->who == who_ && open->prompt == w.item.text;
    }

    // Two results on the page carry one id: the description's id attribute
    // does not name results here. The send is followed by its text, and the
    // account sends no more until the description is mended.
    void ids_not_unique(const WorkItem& w, flow::NewCard& card) {
        card.id.reset();
        card.extra_ids.clear();
        stop_account("ids", "Kết quả trên trang không có mã riêng (vai trò 'tile_id_attribute' của mô tả trang không "
                            "khớp trang này). Dừng gửi ở tài khoản này; theo dõi Prompt" +
                                std::to_string(w.item.index) + " theo chữ.");
        page_step_failed("ids_not_unique", std::nullopt, w.item.index, w.item.text, true);
    }

    // A Create made more results than asked for (x2 where the read-back
    // saw x1): every one is paid, so every one is fetched, beside the
    // prompt's own video, and the account sends no more.
    void extra_results(const Job& own, const std::vector<std::string>& ids) {
        const std::string idx = std::to_string(own.w.item.index);
        stop_account("extra_results", "Lần gửi Prompt" + idx + " tạo " + std::to_string(ids.size() + 1) +
                                          " kết quả thay vì 1: có cài đặt không được nhận. Tải tất cả (đã tính "
                                          "credit); dừng gửi ở tài khoản này.");
        int k = 0;
        for (const auto& id : ids) {
            ++k;
            Job extra = own;
            extra.extra = k;
            extra.claim = flow::CardClaim{};
            extra.claim.prompt = own.w.item.text;
            extra.claim.tile_id = id;
            extra.w.item.target = extra_target(own.row_target.empty() ? own.w.item.target : own.row_target, k);
            s_.record.event("extra_result", own.w.item.index,
                            {{"who", who_}, {"id", id}, {"file", extra.w.item.target}});
            inflight_.push_back(std::move(extra));
        }
    }

    static std::string extra_target(const std::string& target, int k) {
        const fs::path p = u8path(target);
        fs::path out = p.parent_path() / p.stem();
        out += "_extra" + std::to_string(k) + u8string(p.extension());
        return u8string(out);
    }

    // A card of this account's own submission showed: the page shows cards.
    void card_seen() {
        sends_without_any_card_ = 0;
        gave_up_for_no_card_ = false;
        if (!project_url_.empty()) return;
        try {
            project_url_ = driver_.current_url();
        } catch (const std::exception& e) {
            check_gone(e);
        }
    }

    // Create was pressed, then the browser went: Flow may have taken the
    // prompt (and charged for it), so it is not sent again.
    void stopped_after_create(const WorkItem& w) {
        log("Prompt" + std::to_string(w.item.index) +
            ": trình duyệt ngừng sau khi bấm 'Tạo'; không gửi lại (có thể đã tính credit).");
        s_.record.event("stopped", w.item.index, {{"who", who_}, {"after_create", true}});
        status(w, PromptState::Stopped);
    }

    // The prompt could not be typed or submitted; Create was not pressed.
    bool submit_error(WorkItem w, const std::exception& e) {
        log("Lỗi khi gửi prompt: " + error_text(e));
        page_step_failed("exception_push", std::nullopt, w.item.index, w.item.text, headless_);
        ++submit_errors_;
        if (submit_errors_ < t_.submit_errors_max) {
            put_back(std::move(w));
            return false;
        }
        // An account that cannot type (a sign-in page in its tab, a page it
        // does not know) would otherwise fail the shared queue prompt by
        // prompt while another account could make them.
        submit_failed_ = true;
        cannot_submit();
        log("Dừng tài khoản này: " + std::to_string(submit_errors_) + " lần liên tiếp không gửi được prompt (" +
            error_text(e) + ").");
        page_step_failed("submit_errors", std::nullopt, w.item.index, w.item.text, true);
        s_.record.event("account_stopped", 0,
                        {{"who", who_}, {"reason", "submit_error"}, {"detail", error_text(e)}});
        if (s_.submitters_left() > 0) {
            put_back(std::move(w));
        } else {
            give_up(w, FailReason::SubmitError, error_text(e));
        }
        return false;
    }

    // Create was pressed and no card came in time.
    bool no_card(WorkItem w, int attempt) {
        const std::string idx = std::to_string(w.item.index);
        ++w.sends_without_card;
        ++sends_without_any_card_;
        s_.record.event("refused", w.item.index, {{"kind", "no_card"}, {"attempt", attempt}});
        if (gave_up_for_no_card_) {
            // A prompt was given up for want of a card, and this send of
            // another shows none either: the page no longer shows cards the
            // program can find, and every further Create would be paid for
            // nothing.
            page_changed_ = true;
            s_.any_page_changed = true;
            s_.note_unsent_reason(unsent_reason_text("page"));
            cannot_submit();
            log("Flow không hiện kết quả sau " + std::to_string(sends_without_any_card_) +
                " lần bấm Tạo liên tiếp — trang Flow có thể đã đổi. Ngừng gửi để khỏi tốn thêm credit.");
            page_step_failed("no_card_page", std::nullopt, w.item.index, w.item.text, true);
            s_.record.event("account_stopped", 0,
                            {{"who", who_}, {"reason", "no_card"}, {"sends", sends_without_any_card_}});
            put_back(std::move(w));
            return false;
        }
        // Every submission is a paid generation in the user's account, so a
        // prompt whose card never shows is given up after a few attempts
        // instead of being sent again on every pass.
        const bool last = w.sends_without_card >= t_.sends_without_card_max;
        if (last) {
            log("Bỏ Prompt" + idx + ": không thấy card sau " + std::to_string(w.sends_without_card) + " lần gửi.");
        } else {
            log("Chưa thấy card cho Prompt" + idx + "; sẽ thử lại.");
        }
        page_step_failed("no_card_after_send", std::nullopt, w.item.index, w.item.text, headless_);
        if (last) {
            give_up(w, FailReason::NoCard, "no card after " + std::to_string(w.sends_without_card) + " submissions");
            gave_up_for_no_card_ = true;
            return true;
        }
        put_back(std::move(w));
        pause(t_.pause_no_card);
        return false;
    }

    bool refused(WorkItem w, RefusalKind kind, const std::string& notice) {
        s_.record.event("refused", w.item.index, {{"kind", refusal_key(kind)}, {"text", notice}, {"who", who_}});
        put_back(std::move(w));
        if (kind == RefusalKind::Block) {
            on_block();
            return false;
        }
        if (kind == RefusalKind::Credits) {
            // Waiting does not bring credits back.
            stop_account("credits", "Flow báo tài khoản không đủ credit cho lần gửi này. Dừng gửi ở tài khoản này.");
            return false;
        }
        const Secs wait = pacing_.on_refused(generating());
        resume_at_ = Clock::now() + dur(wait);
        s_.report_slots(who_, pacing_.cap());
        log("Flow từ chối (giới hạn): chờ " + std::to_string(std::max<long long>(1, std::llround(wait.count()))) +
            " s; tối đa " + std::to_string(pacing_.cap()) + " cùng lúc.");
        return false;
    }

    void on_block() {
        if (blocked_) return;
        blocked_ = true;
        s_.any_blocked = true;
        s_.note_unsent_reason(unsent_reason_text("blocked"));
        cannot_submit();
        log("Flow đang chặn tài khoản (unusual traffic). Dừng lô để bảo vệ tài khoản.");
        if (headless_) dump("account_blocked", std::nullopt, std::nullopt);
        if (s_.first_block_notice()) {
            try {
                host_.show_error("Flow chặn tài khoản",
                                 "Flow đang chặn tài khoản " + who_ +
                                     " (unusual traffic). Lô đã dừng gửi prompt để bảo vệ tài khoản.");
            } catch (...) {
            }
        }
    }

    void give_up(const WorkItem& w, FailReason reason, const std::string& detail) {
        s_.record.event("gave_up", w.item.index, {{"reason", fail_reason_key(reason)}, {"detail", detail}});
        status(w, PromptState::Failed, reason);
        s_.failed.fetch_add(1);
    }

    void fail(const Job& job, FailReason reason) {
        // A generation that failed is not charged, so it leaves the budget
        // and needs no looking for after a crash.
        if (reason == FailReason::FailedCard) {
            if (job.price) {
                budget_.refund(*job.price);
                report_spent();
            }
            // A row of several outputs stays written down until all are
            // kept: its other results may still be generating.
            if (!job.extra && job.outputs <= 1) paid_.settled(job.w.item.index);
        }
        s_.record.event("failed", job.w.item.index, {{"reason", fail_reason_key(reason)}, {"extra", job.extra}});
        if (job.extra) return;
        if (job.outputs > 1 && reason == FailReason::FailedCard && !job.w.output_retried) {
            // One output of a row failed and was not charged: it alone is
            // made again, at x1; the row's other outputs stand.
            WorkItem again = job.w;
            again.item.target = job.row_target;
            again.outputs = {job.output};
            again.output_retried = true;
            again.sends_without_card = 0;
            log("Prompt" + std::to_string(job.w.item.index) + ": đầu ra " + std::to_string(job.output) +
                " thất bại (không tính credit); tạo lại riêng đầu ra này.");
            s_.record.event("output_retry", job.w.item.index, {{"who", who_}, {"output", job.output}});
            put_back(std::move(again));
            return;
        }
        status(job.w, PromptState::Failed, reason);
        s_.failed.fetch_add(1);
    }

    // A job's state for the front end; an extra result has no row of its own.
    void job_status(const Job& job, PromptState state, FailReason reason = FailReason::None,
                    Clock::time_point since = {}) {
        if (!job.extra) status(job.w, state, reason, since);
    }

    // Looks at every job in one script call, oldest first.
    void poll() {
        std::vector<flow::CardClaim*> claims;
        claims.reserve(inflight_.size());
        for (Job& j : inflight_) claims.push_back(&j.claim);
        std::vector<flow::CardLook> looks;
        try {
            last_browser_call_ = Clock::now();
            looks = book_.look(driver_, claims);
        } catch (const std::exception& e) {
            check_gone(e);
            looks.assign(claims.size(), flow::CardLook{});
        }
        watch_page(looks);
        if (page_lost_) return;

        std::vector<bool> done(inflight_.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < inflight_.size(); ++i) {
            if (poll_job(inflight_[i], looks[i])) {
                done[i] = true;
                any = true;
            }
        }
        if (!any) {
            pause(t_.pause_after_poll);
            return;
        }
        std::vector<Job> still;
        for (std::size_t i = 0; i < inflight_.size(); ++i) {
            if (!done[i]) still.push_back(std::move(inflight_[i]));
        }
        inflight_ = std::move(still);
        for (std::size_t i = 0; i < done.size(); ++i) {
            if (!done[i]) continue;
            log("-Freed slot. Inflight=" + std::to_string(inflight_.size()));
            if (pacing_.on_completed()) {
                log("Tăng lại lên " + std::to_string(pacing_.cap()) + " cùng lúc.");
                s_.report_slots(who_, pacing_.cap());
            }
        }
    }

    // The prompts in flight are followed only while the page can show them.
    // When none of their cards is found and the page is Flow's block page
    // (or, once this account submits no more, any page without them) for the
    // grace time, the worker ends instead of waiting out each prompt's
    // limit; what was paid for and not fetched is recorded, with the
    // project's address, for the user to fetch from Flow.
    void watch_page(const std::vector<flow::CardLook>& looks) {
        if (std::any_of(looks.begin(), looks.end(), [](const flow::CardLook& l) { return l.found; })) {
            page_lost_since_.reset();
            return;
        }
        bool lost = submit_failed_;
        try {
            if (is_block_page(page(), read_page_signals(driver_, page()))) {
                lost = true;
                on_block();
            }
        } catch (const std::exception& e) {
            check_gone(e);
        }
        if (!lost) {
            page_lost_since_.reset();
            return;
        }
        const auto now = Clock::now();
        if (!page_lost_since_) page_lost_since_ = now;
        if (now - *page_lost_since_ < dur(t_.block_page_grace)) return;
        for (const Job& j : inflight_) unfetched(j);
        inflight_.clear();
        page_lost_ = true;
    }

    void unfetched(const Job& j) {
        const std::string where = project_url_.empty() ? std::string("?") : project_url_;
        log("Prompt" + std::to_string(j.w.item.index) +
            " đã gửi (đã tính credit) nhưng chưa tải được video; lấy sau ở dự án Flow: " + where);
        s_.record.event("unfetched", j.w.item.index,
                        {{"who", who_},
                         {"prompt", j.w.item.text},
                         {"project", project_url_},
                         {"extra", j.extra},
                         {"url", j.claim.src ? nlohmann::json(*j.claim.src) : nlohmann::json()}});
        job_status(j, PromptState::Stopped);
    }

    // True when the job left the generating slots in this look.
    bool poll_job(Job& job, const flow::CardLook& look) {
        const std::string idx = std::to_string(job.w.item.index);
        const auto now = Clock::now();
        if (look.found) job.card_xp = look.card_xp;

        // A generation under way has been paid for: it is never sent again.
        // Past the slow limit it is said to be slow and still followed; past
        // the hard limit it is left, with its project, for the user.
        if (now - job.t0 > dur(t_.job_hard_max)) {
            log("Prompt" + idx + " vẫn chưa xong sau " + secs_text(t_.job_hard_max) +
                "s; ngừng theo dõi (đã tính credit, không gửi lại).");
            if (headless_) dump("job_timeout_drop", job.card_xp, job.w.item.index);
            unfetched(job);
            return true;
        }
        if (now - job.t0 > dur(t_.job_max) && !job.told_slow) {
            job.told_slow = true;
            log("Prompt" + idx + " quá " + secs_text(t_.job_max) + "s; vẫn theo dõi, không gửi lại.");
            if (headless_) dump("job_slow", job.card_xp, job.w.item.index);
        }

        if (!look.found) return false;

        // Readiness first: a ready video is fetched whatever else the card shows.
        if (!look.ready) {
            if (!look.failed) return false;
            log("Prompt" + idx + " vi phạm/failed -> bỏ.");
            if (headless_) dump("card_failed", job.card_xp, job.w.item.index);
            fail(job, FailReason::FailedCard);
            return true;
        }
        if (!look.src) {
            // Ready without an http(s) address yet: looked at again each pass
            // until the address wait runs out, without holding up the others.
            if (!job.ready_since) job.ready_since = now;
            if (now - *job.ready_since <= dur(t_.grab_src)) return false;
            log("Prompt" + idx + ": Không lấy được URL <video> (http). Bỏ.");
            page_step_failed("no_http_src", job.card_xp, job.w.item.index, job.w.item.text, headless_);
            fail(job, FailReason::NoHttpAddress);
            return true;
        }
        s_.record.event("ready", job.w.item.index,
                        {{"seconds", std::chrono::duration<double>(now - job.t0).count()}, {"url", *look.src}});
        if (s_.settings.download_1080p) {
            begin_upscale(std::move(job), *look.src);
        } else {
            start_download(job, *look.src);
        }
        return true;
    }

    // The larger file is asked for through the tile's menu; the job then
    // waits for its link beside the generating ones, holding no slot.
    void begin_upscale(Job job, const std::string& original) {
        job.original = original;
        bool asked = false;
        try {
            last_browser_call_ = Clock::now();
            asked = flow::request_upscale(driver_, page(), job.card_xp);
        } catch (const std::exception& e) {
            check_gone(e);
        }
        if (!asked) {
            log("Prompt" + std::to_string(job.w.item.index) + ": không mở được menu tải 1080p; tải bản 720p.");
            start_download(job, original, "720p");
            return;
        }
        job.upscale_since = Clock::now();
        s_.record.event("upscale_asked", job.w.item.index, {{"who", who_}});
        job_status(job, PromptState::Downloading, FailReason::None, job.t0);
        upscaling_.push_back(std::move(job));
    }

    void poll_upscales() {
        if (upscaling_.empty()) return;
        std::vector<Job> still;
        for (Job& job : upscaling_) {
            const std::string idx = std::to_string(job.w.item.index);
            std::optional<std::string> link;
            try {
                last_browser_call_ = Clock::now();
                link = flow::upscaled_link(driver_, page(), job.card_xp);
            } catch (const std::exception& e) {
                check_gone(e);
            }
            if (link) {
                start_download(job, *link, "1080p");
            } else if (Clock::now() - *job.upscale_since > dur(t_.upscale_wait)) {
                log("Prompt" + idx + ": bản 1080p chưa có sau " + secs_text(t_.upscale_wait) + " s; tải bản 720p.");
                s_.record.event("upscale_missing", job.w.item.index, {{"who", who_}});
                start_download(job, job.original, "720p");
            } else {
                still.push_back(std::move(job));
            }
        }
        upscaling_ = std::move(still);
    }

    void start_download(const Job& job, const std::string& url, const std::string& quality = {}) {
        PromptStatus st;
        st.index = job.w.item.index;
        st.state = PromptState::Downloading;
        st.regeneration = job.w.regeneration;
        st.who = who_;
        st.since = job.t0;
        const bool extra = job.extra > 0;
        if (!extra) s_.status(st);

        // Taken on this thread, which alone uses the browser. Without them
        // (a browser gone) the download is still tried: a page that needs
        // none serves it all the same.
        std::vector<std::string> cookies;
        try {
            cookies = driver_.cookie_jar();
        } catch (...) {
        }
        BatchShared* shared = &s_;
        LogSink* log = &log_;
        const RunTimings timings = t_;
        const std::string who = who_;
        const std::atomic<bool>* cancel = &downloads_.cancel_flag();
        downloads_.submit([job, url, quality, st, shared, log, timings, who, cancel, cookies, extra]() mutable {
            FetchRequest req;
            req.index = job.w.item.index;
            req.url = url;
            req.target = job.w.item.target;
            req.who = who;
            req.cancel = cancel;
            req.cookies = cookies;
            req.on_progress = [shared, st, extra](std::int64_t bytes, std::int64_t total) mutable {
                st.bytes = bytes;
                st.total = total;
                if (!extra) shared->status(st);
            };
            Fetched got{job, url, quality, fetch_video(req, timings, *log, &shared->record), {}};
            // Checked here, off the browser's thread: a frame check runs ffmpeg.
            if (got.result.ok() && !extra) got.proofs = prove_frames(job.w.item.target, job.pictures, shared->ffmpeg());
            return got;
        });
    }

    void collect_downloads() {
        for (Fetched& f : downloads_.collect()) finish_download(f);
    }

    void finish_download(Fetched& f) {
        const Job& job = f.job;
        const std::string idx = std::to_string(job.w.item.index);
        const media::DownloadResult& r = f.result;
        if (r.ok()) {
            FetchedVideo v;
            v.index = job.w.item.index;
            v.prompt = job.w.item.text;
            v.target = job.w.item.target;
            v.url = f.url;
            v.submitted_at = job.submitted_at;
            v.generation_seconds = std::chrono::duration<double>(Clock::now() - job.t0).count();
            const flow::SendSettings asked = settings_for_row(s_.settings, job.w.item, 1);
            v.model = flow::model_for_page(page(), asked.model);
            v.aspect = asked.aspect;
            if (page().has(flow::Role::DurationLabel)) v.duration = asked.duration;
            v.name = job.w.item.name;
            v.output = job.output;
            v.outputs = job.outputs;
            v.page = page().page;
            v.quality = f.quality;
            v.credits = job.price;
            v.balance_before = job.balance_before;
            if (job.price) v.balance_after = balance_now();
            v.pictures = job.pictures;
            v.proofs = f.proofs;
            keep_fetched_video(v, r, who_, log_, s_.record);
            frames_checked(job, f.proofs);
            if (job.extra) return;
            // A row of several videos is done once, when its last one is kept.
            if (job.outputs > 1 && (!row_complete(job) || !rows_told_done_.insert(job.w.item.index).second)) return;
            // Kept: a later run has nothing to look for.
            paid_.settled(job.w.item.index);
            // With its acceptance, so a front end that keeps only the latest
            // report of a prompt still measures it.
            status(job.w, PromptState::Done, FailReason::None, job.t0);
            s_.done.fetch_add(1);
            try {
                host_.refresh_prompt_row_after_save(job.w.item.index);
            } catch (...) {
            }
            last_progress_ = Clock::now();
            return;
        }
        if (r.failure == media::DownloadFailure::Cancelled) {
            job_status(job, PromptState::Stopped);
            return;
        }
        if (r.storage_exhausted() && !s_.storage_exhausted.exchange(true)) {
            log("Không ghi được video vào Downloads (" + r.error +
                "). Ngừng gửi prompt mới; các prompt đang tạo vẫn được thử tải.");
        }
        if (headless_) dump("http_download_failed", job.card_xp, job.w.item.index);
        fail(job, FailReason::DownloadFailed);
    }

    // A kept clip that does not begin (end) on its row's picture was paid
    // for all the same: it stays, marked, and the batch's summary counts it.
    void frames_checked(const Job& job, const FrameProofs& proofs) {
        if (proofs.no_ffmpeg && !s_.told_no_ffmpeg.exchange(true)) {
            log("Không tìm thấy ffmpeg: không so được khung hình đầu/cuối của video với ảnh của dòng.");
        }
        if (!proofs.any_mismatch()) return;
        const std::string file = u8string(u8path(job.w.item.target).filename());
        for (const auto& [proof, what] : {std::pair{proofs.start, "khung hình đầu"}, std::pair{proofs.end, "khung hình cuối"}}) {
            if (proof != "mismatch") continue;
            log("Prompt" + std::to_string(job.w.item.index) + ": " + file + " — " + what +
                " không khớp ảnh của dòng (video vẫn được giữ).");
        }
        s_.record.event("frame_mismatch", job.w.item.index,
                        {{"who", who_}, {"file", job.w.item.target}, {"start", proofs.start}, {"end", proofs.end}});
        s_.frame_mismatches.fetch_add(1);
    }

    // Whether every output of the job's row is in place: the row is done
    // only then.
    bool row_complete(const Job& job) const {
        PromptItem row = job.w.item;
        row.target = job.row_target;
        return outputs_missing(row).empty();
    }

    // The balance the page shows now; no value when it cannot be read.
    std::optional<long long> balance_now() {
        try {
            const auto shown = flow::read_credits(driver_, page());
            if (shown.balance) host_balance(*shown.balance);
            return shown.balance;
        } catch (...) {
            return std::nullopt;
        }
    }

    WorkerEnd gone(const std::string& reason) {
        cannot_submit();
        // The user's stop quits the batch's browsers: that is no failure.
        if (s_.stop_now.load()) return WorkerEnd::Stopped;
        s_.note_unsent_reason("trình duyệt đã tắt giữa chừng");
        log("Trình duyệt đã ngừng: " + reason + ". Dừng lô; chạy lại để tiếp tục.");
        s_.any_browser_gone = true;
        return WorkerEnd::BrowserGone;
    }

    // Prompts still generating are given up as stopped; downloads under way
    // are paid videos that need no browser, so they are finished, except on
    // a stop, which ends them and removes their partial files.
    void finish(WorkerEnd end) {
        cannot_submit();
        if (end == WorkerEnd::Stopped) downloads_.cancel();
        // They are paid and written down: the next run in this folder looks
        // for them in their project instead of sending them again.
        for (const Job& j : inflight_) {
            job_status(j, PromptState::Stopped);
            s_.record.event("stopped", j.w.item.index,
                            {{"who", who_}, {"project", project_url_}, {"paid", true}, {"extra", j.extra}});
        }
        inflight_.clear();
        // What waits for its 1080p file is a paid video: the original is
        // fetched instead, unless the run is stopping.
        for (const Job& j : upscaling_) {
            if (end == WorkerEnd::Stopped) {
                job_status(j, PromptState::Stopped);
                s_.record.event("stopped", j.w.item.index, {{"who", who_}, {"paid", true}, {"extra", j.extra}});
            } else {
                try {
                    start_download(j, j.original, "720p");
                } catch (...) {
                    fail(j, FailReason::DownloadFailed);
                }
            }
        }
        upscaling_.clear();
        downloads_.wait_idle();
        for (Fetched& f : downloads_.collect()) {
            try {
                finish_download(f);
            } catch (...) {
            }
        }
        set_holding(false);
        if (!left_) {
            s_.leave();
            left_ = true;
        }
    }

    BatchShared& s_;
    RunHost& host_;
    LogSink& log_;
    const RunTimings& t_;
    std::string who_;
    webdriver::Browser& driver_;
    bool headless_;
    Pacing pacing_;
    DownloadPool<Fetched> downloads_;

    std::vector<Job> inflight_;
    std::vector<Job> upscaling_;  // ready, waiting for their 1080p file
    std::shared_ptr<const flow::PageDescription> page_;  // the page this account reached
    flow::CardBook book_;
    flow::PageInteractions interactions_;  // the page's kind of settings and prompt box
    std::set<int> rows_told_done_;          // rows of several videos whose last one was kept
    // What this browser's page was last made to hold and read back; none
    // until a send made them, or once anything may have changed them.
    std::optional<flow::SendSettings> settings_made_;
    // Whether this page's results carry the description's id (known from
    // the first result of a send); a send of several videos needs it.
    std::optional<bool> results_carry_ids_;
    AccountBudget budget_;               // credits of this batch's sends that were not refunded
    long long reported_spent_ = 0;       // budget_.spent() as last told to the host
    PaidSends paid_;                     // sends pressed whose video is not kept yet
    bool in_project_ = false;            // a project is open already (one reconciled): sends go there
    bool first_prompt_done_ = false;
    bool can_submit_ = true;
    bool picture_page_open_ = false;  // counted among the pages that take pictures
    bool blocked_ = false;
    bool page_changed_ = false;     // Creates showed no card, past a prompt given up for it
    bool submit_failed_ = false;    // too many submit errors in a row
    int submit_errors_ = 0;         // in a row
    int sends_without_any_card_ = 0;    // Create presses in a row that showed no card
    bool gave_up_for_no_card_ = false;  // a prompt was given up since the last card
    std::string project_url_;           // the Flow project this worker submits into
    std::optional<Clock::time_point> page_lost_since_;
    bool page_lost_ = false;            // the page can no longer show the prompts in flight
    bool holding_ = false;
    bool left_ = false;  // this worker has left the batch's count
    Clock::time_point resume_at_{};
    Clock::time_point last_progress_;
    Clock::time_point last_browser_call_;
    std::optional<Clock::time_point> last_keepalive_;
};

}  // namespace

WorkerEnd run_batch_worker(BatchShared& shared, const std::string& who, std::shared_ptr<webdriver::Browser> driver) {
    LogSink& log = shared.host.logger();
    WorkerEnd end = WorkerEnd::Error;
    std::optional<BatchWorker> worker;
    try {
        worker.emplace(shared, who, *driver);
    } catch (const std::exception& e) {
        // Its download threads could not be made: the worker never takes a
        // prompt, and the batch must not count on it.
        log.log(tagged(who, "Lỗi worker: " + error_text(e)));
        shared.leave();
    }
    try {
        if (worker) end = worker->run();
    } catch (const std::exception& e) {
        log.log(tagged(who, "Lỗi worker: " + error_text(e)));
        try {
            diagnostics::dump_artifacts(driver.get(), log, who, "worker_exception", std::nullopt, std::nullopt);
        } catch (...) {
        }
    } catch (...) {
        log.log(tagged(who, "Lỗi worker: lỗi không rõ"));
    }
    worker.reset();
    if (end == WorkerEnd::Stopped) {
        log.log(tagged(who, "Đã dừng lô."));
    } else if (end == WorkerEnd::Finished || end == WorkerEnd::Blocked || end == WorkerEnd::PageChanged) {
        log.log(tagged(who, "Hoàn tất lô prompts."));
    }
    try {
        driver->quit();
    } catch (...) {
    }
    log.log(tagged(who, "Đã đóng trình duyệt."));
    return end;
}

}  // namespace clipmill::runs
