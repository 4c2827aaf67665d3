/*
 * Makes one prompt's video again in a browser of its own: it claims the prompt and the folder,
 * takes the account's profile, opens the site, sends the text once, follows the resulting card and
 * downloads its video. The free function at the end owns the lifecycle (claim, record, error
 * report, quitting the browser, releasing the hold), while the class holds the state that the
 * steps share. What the page cannot make is refused before a send, since a send may cost credits.
 * Once a card is accepted, no path leads back to sending. Statuses go to the host and events to
 * the run record along the way.
 */
#include "runs/regeneration.hpp"

#include <chrono>
#include <thread>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "diagnostics/artifacts.hpp"
#include "flow/card_arrival.hpp"
#include "flow/card_book.hpp"
#include "flow/credits.hpp"
#include "flow/flow_pages.hpp"
#include "flow/page_interactions.hpp"
#include "flow/page_recognition.hpp"
#include "flow/result_cards.hpp"
#include "flow/site_browser_check.hpp"
#include "flow/tiles.hpp"
#include "media/download.hpp"
#include "media/merge.hpp"
#include "prompts/picture_file.hpp"
#include "prompts/prompt_item.hpp"
#include "runs/pacing.hpp"
#include "runs/row_plan.hpp"
#include "runs/paid_sends.hpp"
#include "runs/refusal.hpp"
#include "runs/row_pictures.hpp"
#include "runs/run_record.hpp"
#include "runs/run_text.hpp"
#include "runs/send_step.hpp"
#include "runs/video_fetch.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

using Clock = std::chrono::steady_clock;

// Casting drops what is below a millisecond: 0.25 s gives 250 ms, and 0.0004 s gives 0, which is
// no sleep at all.
std::chrono::milliseconds ms(Secs s) { return std::chrono::duration_cast<std::chrono::milliseconds>(s); }

// The account's name: the profile folder the regeneration runs on.
std::string regeneration_tag(const RunSettings& settings) {
    // filename() is empty for an empty path and for one that ends in a separator; PROFILE_NAME
    // stands in then. The result is also the name under which the profile is taken in the
    // holdings, so it must not vary within one run.
    const std::string name = u8string(settings.profile_dir.filename());
    return name.empty() ? std::string(PROFILE_NAME) : name;
}

// Good for one run() call. The settings, the driver factory, the record and the host are held by
// reference and must outlive the object; the row and its text are copied. The driver stays in the
// object after run() returns or throws, so that the caller can still dump from it and quit it.
class Regeneration {
public:
    // page_ starts as the site's default description so that book_ has one to be built from; run()
    // replaces both once the page the account really gets is known.
    Regeneration(RunHost& host, const PromptItem& row, const RunSettings& settings, const DriverFactory& make_driver,
                 RunRecord& record)
        : host_(host),
          log_(host.logger()),
          t_(host.timings()),
          idx_(row.index),
          text_(row.text),
          row_(row),
          settings_(settings),
          make_driver_(make_driver),
          record_(record),
          page_(host.site().page),
          book_(page_),
          budget_(settings.max_credits),
          paid_(paid_sends_folder()) {}

    // The steps of one regeneration; each early return is one of its "stop" outcomes.
    void run(const Holdings::Hold& hold) {
        // Set here and undone by run_regeneration after the hold is released, so that each way out
        // of this function, a throw included, ends with the host no longer busy.
        host_.set_busy(true);
        say("Tạo lại Prompt" + std::to_string(idx_) + ".mp4 …");
        status(PromptState::Waiting);
        if (!take_profile(hold)) return;
        driver_ = make_driver_(settings_.profile_dir, std::nullopt, settings_.headless, settings_.use_gpu);
        host_.add_driver(driver_);

        // A description whose XPaths the browser cannot read would fail every
        // step it names: nothing is sent.
        for (const auto& p : host_.site().pages()) flow::check_xpaths_in_browser(*driver_, *p);
        // Which page the account lands on decides the description used from here on. The card book
        // and the interactions are built from it, so both are made anew after this line; the book
        // from the constructor would go by the default page's description.
        page_ = flow::open_flow(*driver_, host_.site(), log_, who_);
        book_ = flow::CardBook(page_);
        interactions_ = flow::interactions_for(page_);
        if (!page_fits()) return;

        // An empty claim means submit() has already dealt with the outcome, so nothing is reported
        // a second time here.
        auto claim = submit();
        if (!claim) return;

        status(PromptState::Generating, FailReason::None, t0_);
        // Readiness is looked at first in every cycle, failure only on a card
        // that is not ready; the address, once ready, is waited for up to its
        // own limit. A gone browser ends it through the error handler.
        // A paid generation is followed until it ends or the hard limit; then
        // it is left, with its project, for the user, never sent again.
        const auto deadline = t0_ + std::chrono::duration_cast<Clock::duration>(t_.job_hard_max);
        // Set at the first ready look that has no address and not cleared afterwards. If grab_src
        // were 30 s and the card became ready 100 s in, the run would give up at the first such
        // look after 130 s.
        std::optional<Clock::time_point> ready_since;
        // The general path for the prompt's text serves until a look finds the card and gives a
        // more exact one; the dumps and the 1080p menu use whichever is newest.
        std::string card_xp = flow::card_xpath_for_prompt(page(), text_);
        for (;;) {
            flow::CardLook look;
            try {
                // The look is assigned only when the call succeeds. After a passing page error it
                // keeps its default state, and the round counts as one in which nothing was
                // learned.
                look = book_.look(*driver_, {&*claim}).front();
            } catch (const std::exception& e) {
                if (browser_gone_reason(e)) throw;
            }
            if (look.found) card_xp = look.card_xp;
            // Both are needed: a card can be ready before its video address can be read, and that
            // case goes on to the grab_src wait below.
            if (look.ready && look.src) {
                record_.event("ready", idx_, {{"seconds", std::chrono::duration<double>(Clock::now() - t0_).count()},
                                              {"url", *look.src}});
                if (settings_.download_1080p) {
                    fetch_larger_or(*look.src, card_xp);
                } else {
                    fetch(*look.src);
                }
                // The fetch has reported its own result, good or bad, so the loop ends here either
                // way and a failed download is not begun again from this loop.
                return;
            }
            // This branch stands before the deadline test, so a card that becomes ready close to
            // the hard limit still gets its full grab_src time for the address.
            if (look.ready) {
                if (!ready_since) ready_since = Clock::now();
                if (Clock::now() - *ready_since > std::chrono::duration_cast<Clock::duration>(t_.grab_src)) {
                    say("Không lấy được URL <video> (http).");
                    dump("no_http_src", card_xp);
                    fail(FailReason::NoHttpAddress);
                    return;
                }
            } else if (look.failed) {
                say("Prompt vi phạm → bỏ.");
                dump("failed_card", card_xp);
                // A failed card is a final answer to the send, so the paid send is settled. The
                // timeout below makes no such call, since that generation may still finish in its
                // project.
                paid_.settled(idx_);
                fail(FailReason::FailedCard);
                return;
            } else if (Clock::now() >= deadline) {
                say("Video vẫn chưa xong sau " + secs_text(t_.job_hard_max) +
                    "s; ngừng theo dõi (đã tính credit, không gửi lại). Lấy sau ở dự án Flow: " + project_ + ".");
                dump("ready_timeout", card_xp);
                // The project and the prompt go into the record because the user needs both to
                // find the video later.
                record_.event("unfetched", idx_, {{"who", who_}, {"prompt", text_}, {"project", project_}});
                status(PromptState::Stopped);
                return;
            }
            // A ready card is polled every 0.25 s, as just its address is missing; one still
            // generating is polled at the slower pace from the timings.
            std::this_thread::sleep_for(ms(look.ready ? Secs(0.25) : t_.pause_ready_poll));
        }
    }

    // A reference to the shared pointer, empty when the run ended before a browser was made; the
    // caller tests it before quitting.
    std::shared_ptr<webdriver::Browser>& driver() { return driver_; }

private:
    void say(const std::string& msg) { log_.log(tagged(who_, msg)); }
    const flow::PageDescription& page() const { return *page_; }

    // Waits while a batch (one that is ending, say) or another regeneration
    // holds the profile; a sign-in browser open on it is closed first, since
    // Chrome lets one browser at a time use a profile.
    bool take_profile(const Holdings::Hold& hold) {
        // Blocks until the profile is free or the host is shutting down. In the second case
        // nothing was taken and no browser has been started, so the run just ends as stopped.
        Holdings::ProfileTake take =
            host_.holdings().take_profiles_waiting(hold, {who_}, [this] { return host_.shutdown_requested(); });
        if (!take.taken) {
            status(PromptState::Stopped);
            return false;
        }
        for (auto& [name, browser] : take.sign_ins) {
            log_.log(tagged(name, "Đóng trình duyệt đăng nhập để bắt đầu."));
            // An error from quitting is dropped: a sign-in browser the user has already closed
            // must not stop the regeneration.
            try {
                if (browser) browser->quit();
            } catch (...) {
            }
        }
        return true;
    }

    // Dumps are made for a headless browser alone; with a visible one the user can see the page.
    void dump(const char* tag, const std::optional<std::string>& card_xp) {
        if (settings_.headless) diagnostics::dump_artifacts(driver_.get(), log_, who_, tag, card_xp, idx_);
    }

    // A page step that failed: the site check goes with the artifacts (or
    // alone, for a visible browser), as in a batch.
    void page_step_failed(const char* tag) {
        // Stays null when the check itself throws. A headless run then dumps without it, and a
        // visible one saves nothing.
        nlohmann::json counted;
        try {
            counted = flow::site_check(*driver_, page(), text_);
        } catch (...) {
        }
        if (settings_.headless) {
            diagnostics::dump_artifacts(driver_.get(), log_, who_, tag, std::nullopt, idx_,
                                        counted.is_null() ? nullptr : &counted);
        } else if (!counted.is_null()) {
            diagnostics::save_site_check(log_, who_, tag, idx_, counted);
        }
    }

    // An error from the host's display is swallowed, since a failing window must not break off the
    // following of a generation already paid for. `since` is the moment from which the display can
    // count the elapsed time.
    void status(PromptState state, FailReason reason = FailReason::None, Clock::time_point since = {}) {
        PromptStatus st;
        st.index = idx_;
        st.state = state;
        st.reason = reason;
        st.regeneration = true;
        st.who = who_;
        st.since = since;
        try {
            host_.prompt_status(st);
        } catch (...) {
        }
    }

    // Keeps the record and the display in step for failures after the send. The checks in
    // page_fits() set their status directly and write no "failed" event.
    void fail(FailReason reason) {
        record_.event("failed", idx_, {{"reason", fail_reason_key(reason)}});
        status(PromptState::Failed, reason);
    }

    // What the regeneration asks of the page it reached, before any send.
    bool page_fits() {
        // The order goes from the run's choices to the row's: a page without 1080p or without the
        // chosen model stops the run, while settings or pictures that do not fit mark the row as
        // failed with RowSettings.
        if (settings_.download_1080p && !flow::offers_upscale(page())) {
            say("Trang " + page().name + " không có bản tải 1080p; không tạo lại (chọn 720p).");
            status(PromptState::Stopped);
            return false;
        }
        const auto& model = settings_.model_choice;
        if (model && !model->empty() && !page().offers_model(*model)) {
            say("Trang " + page().name + " không có mô hình '" + *model + "'. Không tạo lại.");
            status(PromptState::Stopped);
            return false;
        }
        if (const auto why = flow::settings_unsupported(page(), send_settings())) {
            say("Dòng " + std::to_string(idx_) + ": " + *why + ". Không tạo lại.");
            status(PromptState::Failed, FailReason::RowSettings);
            return false;
        }
        // An empty name here means that no model was settled for the row; pictures_unsupported()
        // then judges by the page's default model.
        const std::string row_model = flow::model_for_page(page(), send_settings().model).value_or("");
        if (const auto why = pictures_unsupported(page(), row_model, row_.pictures)) {
            say("Dòng " + std::to_string(idx_) + ": " + *why + ". Không tạo lại.");
            status(PromptState::Failed, FailReason::RowSettings);
            return false;
        }
        // Comes after the support checks, so files are read and copied only for a row the page can
        // take. submit() and fetch() both rely on pictures_ being filled here.
        try {
            pictures_ = prepare_pictures(row_);
        } catch (const PictureFileError& e) {
            say("Dòng " + std::to_string(idx_) + ": " + e.what() + ". Không tạo lại.");
            status(PromptState::Failed, FailReason::RowSettings);
            return false;
        }
        // The last test before money can be spent: a line returned here ends the run as stopped.
        if (const auto line = budget_unchecked_line(page(), send_settings(), settings_.max_credits)) {
            say(*line);
            status(PromptState::Stopped);
            return false;
        }
        return true;
    }

    // The row's own settings where it has them; a regeneration of its own
    // makes the row's first video.
    flow::SendSettings send_settings() const {
        // Worked out afresh by the page check, the send and the saved details, all from the same
        // row and settings, so that what was checked is what is sent and noted.
        flow::SendSettings s = settings_for_row(settings_, row_, 1);
        s.ingredients = !row_.pictures.ingredients.empty();
        return s;
    }

    // Submits through a new project of its own, through the one send step
    // the batch uses; a refusal for Flow's limit or pace is waited out and
    // the same text submitted again in that project.
    std::optional<flow::CardClaim> submit() {
        Pacing pacing(1, t_.refusal_wait_first, t_.refusal_wait_longest);
        // True until the first send step returns. A new project and its settings are made on that
        // attempt alone; a retry after a refusal reuses the project instead of leaving an empty
        // one behind for each try.
        bool first = true;
        SendPage at{*driver_, page_, interactions_, log_, who_, t_, paid_, nullptr};
        for (int attempt = 1;; ++attempt) {
            status(PromptState::Submitting);
            SendAsk ask;
            ask.index = idx_;
            ask.prompt = text_;
            ask.new_project = first;
            ask.make_settings = first;
            ask.settings = send_settings();
            ask.pictures = slot_pictures(pictures_);
            SendOutcome sent;
            try {
                // The budget and the paid sends belong to the object, not to the attempt, so a
                // retry goes on with the same ones instead of starting a fresh allowance.
                sent = send_prompt(at, budget_, ask);
            } catch (const std::exception& e) {
                // The browser was lost after Create was pressed, so the send may have been
                // charged. It ends as stopped and not as an error, and the text is not sent again.
                // Other exceptions go up to run_regeneration.
                if (dynamic_cast<const flow::CreatePressLost*>(&e) != nullptr) {
                    say("Trình duyệt ngừng sau khi bấm 'Tạo'; không gửi lại (có thể đã tính credit).");
                    record_.event("stopped", idx_, {{"who", who_}, {"after_create", true}});
                    status(PromptState::Stopped);
                    return std::nullopt;
                }
                throw;
            }
            first = false;
            // Withheld means that the send step held the prompt back. These two reasons lie with
            // the row and mark it as failed; the remaining ones concern the account or the page
            // and stop the run below.
            if (sent.kind == SendOutcome::Kind::Withheld &&
                (sent.withheld == "row_picture" || sent.withheld == "row_setting")) {
                // The row cannot be made here as it is; the account is fine.
                std::string why = sent.line;
                while (!why.empty() && why.back() == '.') why.pop_back();
                // The reason's own closing dots were cut off above because this line adds one:
                // "too large." is shown as "too large. Không tạo lại.", without a double dot.
                say("Dòng " + std::to_string(idx_) + ": " + why + ". Không tạo lại.");
                record_.event("row_refused", idx_, {{"who", who_}, {"reason", why}});
                status(PromptState::Failed, FailReason::RowSettings);
                return std::nullopt;
            }
            if (sent.kind == SendOutcome::Kind::Withheld) {
                say(sent.line);
                record_.event("account_stopped", 0, {{"who", who_}, {"reason", sent.withheld}, {"detail", sent.line}});
                // The site check is saved for this reason alone, as it is the one that points to a
                // control on the page that did not respond as described.
                if (sent.withheld == "setting") page_step_failed("setting_not_made");
                record_.event("stopped", idx_, {{"reason", sent.withheld}});
                status(PromptState::Stopped);
                return std::nullopt;
            }
            // From here on the code counts on Create having been pressed. An outcome that was
            // neither withheld nor pressed is an error, and being thrown outside the try above it
            // reaches run_regeneration.
            if (!sent.pressed) throw std::runtime_error("Không bấm được 'Tạo'.");
            if (sent.kind == SendOutcome::Kind::Refused) {
                record_.event("refused", idx_, {{"kind", refusal_key(sent.refusal)}, {"text", sent.notice}});
                // Waiting and resending would press on an account that is already blocked, so this
                // refusal ends the run and is shown in a dialog as well as in the log.
                if (sent.refusal == RefusalKind::Block) {
                    say("Flow đang chặn tài khoản (unusual traffic). Dừng lô để bảo vệ tài khoản.");
                    dump("account_blocked", std::nullopt);
                    host_.show_error("Flow chặn tài khoản",
                                     "Flow đang chặn tài khoản " + who_ + " (unusual traffic). Không tạo lại prompt.");
                    record_.event("stopped", idx_, {{"reason", "blocked"}});
                    status(PromptState::Stopped);
                    return std::nullopt;
                }
                if (sent.refusal == RefusalKind::Credits) {
                    // Waiting does not bring credits back.
                    say("Flow báo tài khoản không đủ credit cho lần gửi này. Không tạo lại.");
                    record_.event("stopped", idx_, {{"reason", "credits"}});
                    status(PromptState::Stopped);
                    return std::nullopt;
                }
                const Secs wait = pacing.on_refused(0);
                // The shown wait is rounded and is at least 1: 2.6 s reads as 3, and 0.3 s as 1
                // instead of 0. The wait itself keeps the exact value.
                say("Flow từ chối (giới hạn): chờ " +
                    std::to_string(std::max<long long>(1, std::llround(wait.count()))) + " s; tối đa 1 cùng lúc.");
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
                // Slept in steps of 100 ms so that a shutdown is noticed quickly even during a
                // long wait.
                while (Clock::now() < until) {
                    if (host_.shutdown_requested()) return std::nullopt;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                // Goes back before "submitted" is written, so a refused try leaves a "refused"
                // event alone. The attempt number still grows: after two refusals the accepted
                // send is recorded as attempt 3.
                continue;
            }
            // Create was pressed and not refused, so the send is recorded as submitted before it
            // is known whether a card came. The price and the balance are added only when the send
            // step could give them.
            nlohmann::json fields = {{"prompt", text_}, {"attempt", attempt}, {"who", who_}, {"regeneration", true},
                                     {"project", sent.project}};
            if (sent.price) fields["price"] = *sent.price;
            if (sent.balance_before) fields["balance_before"] = *sent.balance_before;
            if (!pictures_.empty()) fields["pictures"] = pictures_json(sidecar_pictures(pictures_));
            record_.event("submitted", idx_, std::move(fields));
            price_ = sent.price;
            balance_before_ = sent.balance_before;
            project_ = sent.project;
            // The press may have been charged even though no card was seen, so the run gives up
            // here instead of trying again.
            if (sent.kind == SendOutcome::Kind::NoResult) {
                record_.event("refused", idx_, {{"kind", "no_card"}, {"attempt", attempt}});
                say("Không tìm thấy card cho prompt (tạo lại).");
                page_step_failed("no_card_retry");
                record_.event("gave_up", idx_, {{"reason", fail_reason_key(FailReason::NoCard)}});
                status(PromptState::Failed, FailReason::NoCard);
                return std::nullopt;
            }
            // The clock starts when the card is found, not at the press: the hard limit, the shown
            // elapsed time and the saved generation time all count from here, leaving out any
            // refusal waits.
            t0_ = Clock::now();
            submitted_at_ = iso8601_now();
            record_.event("card_found", idx_, {{"who", who_}});
            flow::NewCard card = sent.card;
            // An id shared by several cards could lead to another card's video. Without it, the
            // claim has to rest on the text and on the cards noted before the send.
            if (!card.ids_unique) card.id.reset();
            return book_.accept(text_, card, sent.before);
        }
    }

    // The larger file is asked for through the result's menu and waited for
    // as long as the batch waits; the paid original is kept when it does
    // not come, never nothing.
    void fetch_larger_or(const std::string& original, const std::string& card_xp) {
        // Stays false both when the menu could not be used and when the request threw a passing
        // error; either way the original is fetched at once, without the long wait.
        bool asked = false;
        try {
            asked = flow::request_upscale(*driver_, page(), card_xp);
        } catch (const std::exception& e) {
            if (browser_gone_reason(e)) throw;
        }
        if (!asked) {
            say("Prompt" + std::to_string(idx_) + ": không mở được menu tải 1080p; tải bản 720p.");
            fetch(original, "720p");
            return;
        }
        record_.event("upscale_asked", idx_, {{"who", who_}});
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(t_.upscale_wait);
        // A shutdown ends this wait early and falls through to the original, as running out of
        // time does. A passing error while reading the link counts as "not there yet".
        while (Clock::now() <= until && !host_.shutdown_requested()) {
            std::optional<std::string> link;
            try {
                link = flow::upscaled_link(*driver_, page(), card_xp);
            } catch (const std::exception& e) {
                if (browser_gone_reason(e)) throw;
            }
            if (link) {
                fetch(*link, "1080p");
                return;
            }
            std::this_thread::sleep_for(ms(t_.pause_ready_poll));
        }
        say("Prompt" + std::to_string(idx_) + ": bản 1080p chưa có sau " + secs_text(t_.upscale_wait) +
            " s; tải bản 720p.");
        record_.event("upscale_missing", idx_, {{"who", who_}});
        fetch(original, "720p");
    }

    void fetch(const std::string& url, const std::string& quality = {}) {
        // A row from a list may name its own file; otherwise the name follows from the prompt's
        // index.
        const std::string target = row_.target.empty() ? target_path_for_index(idx_, ".mp4") : row_.target;
        PromptStatus st;
        st.index = idx_;
        st.state = PromptState::Downloading;
        st.regeneration = true;
        st.who = who_;
        st.since = t0_;
        try {
            host_.prompt_status(st);
        } catch (...) {
        }
        FetchRequest req;
        req.index = idx_;
        req.url = url;
        req.target = target;
        req.who = who_;
        // The download runs outside the browser and takes the browser's cookies along for the
        // session. If they cannot be read, it is tried without them; only a gone browser ends it
        // here.
        try {
            req.cookies = driver_->cookie_jar();
        } catch (const std::exception& e) {
            if (browser_gone_reason(e)) throw;
        }
        // The callback owns a copy of the status, so each report carries the same prompt, account
        // and start time with new byte counts. Errors from the display are dropped, as they would
        // otherwise break off the download.
        req.on_progress = [this, st](std::int64_t bytes, std::int64_t total) mutable {
            st.bytes = bytes;
            st.total = total;
            try {
                host_.prompt_status(st);
            } catch (...) {
            }
        };
        const media::DownloadResult r = fetch_video(req, t_, log_, &record_);
        // Returns before the paid send is settled and before anything is kept, since no complete
        // video has arrived.
        if (!r.ok()) {
            fail(FailReason::DownloadFailed);
            return;
        }
        FetchedVideo v;
        v.index = idx_;
        v.prompt = text_;
        v.target = target;
        v.url = url;
        v.submitted_at = submitted_at_;
        // Taken after the download, so it covers the generation, any wait for the 1080p link and
        // the transfer itself.
        v.generation_seconds = std::chrono::duration<double>(Clock::now() - t0_).count();
        const flow::SendSettings asked = send_settings();
        v.model = flow::model_for_page(page(), asked.model);
        v.aspect = asked.aspect;
        // A page without a duration control gives the user no say in the length, so none is noted
        // for the video.
        if (page().has(flow::Role::DurationLabel)) v.duration = asked.duration;
        v.name = row_.name;
        v.outputs = row_.outputs();
        v.page = page().page;
        v.quality = quality;
        v.credits = price_;
        v.balance_before = balance_before_;
        v.pictures = sidecar_pictures(pictures_);
        // Compares the downloaded file with the row's start and end pictures. A mismatch is logged
        // and recorded, but the video is kept, since it has been paid for.
        v.proofs = prove_frames(target, v.pictures, media::find_ffmpeg());
        if (v.proofs.any_mismatch()) {
            // The line names one end: the start when that one differs, else the end. When both
            // differ it says the start, and the event below carries both results.
            say("Prompt" + std::to_string(idx_) + ": khung hình " +
                std::string(v.proofs.start == "mismatch" ? "đầu" : "cuối") +
                " không khớp ảnh của dòng (video vẫn được giữ).");
            record_.event("frame_mismatch", idx_, {{"who", who_}, {"file", target}, {"start", v.proofs.start},
                                                   {"end", v.proofs.end}});
        }
        // The balance is read again only when the price was known, to go beside it and the balance
        // before. A failed read leaves it empty.
        if (price_) {
            try {
                v.balance_after = flow::read_credits(*driver_, page()).balance;
            } catch (const std::exception& e) {
                if (browser_gone_reason(e)) throw;
            }
        }
        // The order matters: the video is kept first, then the paid send is settled, then the
        // prompt is shown as done. If keeping it throws, the send is not marked as settled.
        keep_fetched_video(v, r, who_, log_, record_);
        paid_.settled(idx_);
        status(PromptState::Done);
        host_.refresh_prompt_row_after_save(idx_);
    }

    RunHost& host_;
    LogSink& log_;
    const RunTimings& t_;
    int idx_;
    std::string text_;
    PromptItem row_;
    const RunSettings& settings_;
    const DriverFactory& make_driver_;
    RunRecord& record_;
    // Initialised from settings_, so it has to stay declared after it: members are built in the
    // order of declaration.
    const std::string who_ = regeneration_tag(settings_);
    std::shared_ptr<webdriver::Browser> driver_;
    std::shared_ptr<const flow::PageDescription> page_;  // the page this account reached
    flow::CardBook book_;
    flow::PageInteractions interactions_;
    AccountBudget budget_;
    PaidSends paid_;
    // The price and the balance are set by submit() and read by fetch(); they are empty when the
    // page did not show them.
    std::optional<long long> price_;
    std::vector<PreparedPicture> pictures_;  // the row's, read and copied for upload
    std::optional<long long> balance_before_;
    std::string project_;
    // Has no meaning until submit() finds the card; fetch() and the loop in run() are reached
    // after that.
    Clock::time_point t0_{};
    std::string submitted_at_;
};

}  // namespace

// Takes the prompt first and the folder second, and gives back all of it when either is refused,
// so a refused claim holds nothing. On success the caller owns the hold and must pass it on or
// release it.
RegenerationClaim claim_regeneration(RunHost& host, int idx) {
    RegenerationClaim claim;
    Holdings& holdings = host.holdings();
    claim.hold = holdings.begin(Use::Regeneration);
    if (!holdings.take_prompt(claim.hold, idx)) {
        claim.hold.release();
        claim.refusal = RegenerationClaim::Refusal::InFlight;
        claim.text = prompt_in_flight_text(idx);
        return claim;
    }
    std::error_code ec;
    const fs::path folder = fs::current_path(ec);
    bool folder_taken = false;
    // An error while locking counts as a refusal too, but its own text is kept: the general
    // "folder in use" line is filled in only when no text is there yet.
    try {
        folder_taken = holdings.take_folder(claim.hold, folder);
    } catch (const std::exception& e) {
        claim.text = "Không khóa được thư mục " + u8string(folder) + ": " + error_text(e);
    }
    if (!folder_taken) {
        claim.hold.release();
        claim.refusal = RegenerationClaim::Refusal::FolderInUse;
        if (claim.text.empty()) claim.text = folder_in_use_text(folder);
    }
    return claim;
}

// For a prompt known by index and text alone: the row built here has no name or pictures of its
// own, so the run's settings apply.
void run_regeneration(RunHost& host, int idx, const std::string& prompt_text, const RunSettings& settings,
                      const DriverFactory& make_driver, Holdings::Hold hold) {
    PromptItem row;
    row.index = idx;
    row.text = prompt_text;
    row.target = target_path_for_index(idx);
    run_regeneration(host, row, settings, make_driver, std::move(hold));
}

// Control passes through claim, record, run, error report, quit and release, in that order. Calls
// to the host are wrapped one by one, so that a failing display cannot skip the steps after it.
void run_regeneration(RunHost& host, const PromptItem& row, const RunSettings& settings,
                      const DriverFactory& make_driver, Holdings::Hold hold) {
    const int idx = row.index;
    // An empty hold means that the caller did not claim beforehand. A refusal is then just logged,
    // and the function returns before a record is opened or the host is told of a run.
    if (!hold) {
        RegenerationClaim claim = claim_regeneration(host, idx);
        if (claim.refusal != RegenerationClaim::Refusal::None) {
            try {
                host.logger().log(claim.text);
            } catch (...) {
            }
            return;
        }
        hold = std::move(claim.hold);
    }
    const std::string who = regeneration_tag(settings);
    RunRecord record(fs::path(LOG_DIR) / "runs");
    record.event("run_started", 0,
                 {{"kind", "regeneration"},
                  {"model", settings.model_choice ? nlohmann::json(*settings.model_choice) : nlohmann::json()},
                  {"aspect", settings.aspect_choice ? nlohmann::json(*settings.aspect_choice) : nlohmann::json()},
                  {"headless", settings.headless},
                  {"profile", who},
                  {"index", idx}});
    try {
        host.run_started(1, true);
    } catch (...) {
    }
    Regeneration regen(host, row, settings, make_driver, record);
    try {
        regen.run(hold);
    } catch (const std::exception& e) {
        // Reporting is wrapped as well: an error while logging or recording must not keep the
        // browser from being quit and the hold from being released.
        try {
            host.logger().log(tagged(who, "Lỗi tạo lại: " + error_text(e)));
            record.event("failed", idx, {{"reason", "error"}, {"detail", error_text(e)}});
            PromptStatus st;
            st.index = idx;
            st.state = PromptState::Failed;
            st.reason = FailReason::SubmitError;
            st.regeneration = true;
            host.prompt_status(st);
            // A browser that is gone has no page left to dump. A dump that fails is ignored, since
            // the error itself has already been reported.
            if (settings.headless && !browser_gone_reason(e)) {
                try {
                    diagnostics::dump_artifacts(regen.driver().get(), host.logger(), who, "exception_regen",
                                                std::nullopt, idx);
                } catch (...) {
                }
            }
        } catch (...) {
        }
    } catch (...) {
    }
    // The browser must be quit before the hold is released: Chrome lets one browser use a profile,
    // and a waiting batch may start its own as soon as the profile is free.
    if (regen.driver()) {
        try {
            regen.driver()->quit();
        } catch (...) {
        }
    }
    record.event("run_finished", 0, {});
    // Its browser is quit: the prompt, the profile and the folder are free.
    hold.release();
    // Comes after the release, so that whoever acts on the host being free again finds the prompt
    // and the folder free too.
    try {
        host.set_busy(false);
    } catch (...) {
    }
}

}  // namespace clipmill::runs
