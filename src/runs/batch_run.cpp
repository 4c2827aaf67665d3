/*
 * Runs one batch of prompts over one or more browser profiles, with a worker thread for each, and
 * settles what is left over at the end. The constructor claims the working folder and the profiles
 * before any thread exists; run() then either reports the refusal or holds back prompts paid for
 * earlier, probes the Downloads folder, starts the workers and joins them. Stop and regeneration
 * requests reach a running batch through shared_, which the workers are handed too. After the join
 * the leftover prompts are recorded, the summary is filled from the shared counters, and the
 * holdings are released before the host hears that the batch is over.
 */
#include "runs/batch_run.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "flow/control_text.hpp"
#include "flow/site_browser_check.hpp"
#include "flow/site_loader.hpp"
#include "runs/batch_shared.hpp"
#include "runs/batch_worker.hpp"
#include "runs/run_record.hpp"
#include "runs/run_text.hpp"
#include "runs/sidecar.hpp"
#include "webdriver/browser.hpp"


namespace clipmill::runs {

namespace {

// One worker's profile. The name tags its log lines and is also what plan_reconciles compares with
// the account of an earlier paid send; the folder goes to the driver factory.
struct ProfileSlot {
    std::string name;
    std::filesystem::path dir;
};

// Never empty: with no profiles chosen it yields one slot under the default name. The constructor,
// take_holdings and run() each call it and rely on getting the same slots, as the worker count,
// the claimed names and the threads have to agree.
std::vector<ProfileSlot> profile_slots(const RunSettings& s) {
    std::vector<ProfileSlot> slots;
    if (s.profiles.empty()) {
        slots.push_back({PROFILE_NAME, s.profile_dir});
    } else {
        for (const auto& name : s.profiles) {
            // A folder given in the settings replaces that of the default profile alone; other
            // names go through profile_dir_for.
            slots.push_back({name, name == PROFILE_NAME && !s.profile_dir.empty() ? s.profile_dir : profile_dir_for(name)});
        }
    }
    return slots;
}

// Makes and removes a probe file: a Downloads that cannot be written is
// told before a single paid submission. The error text, empty when fine.
std::string probe_downloads() {
    try {
        const fs::path dir = DOWNLOADS_DIR();
        ensure_dir(dir);
        // The process id in the name keeps two programs probing the same folder from touching each
        // other's file.
        const fs::path probe = dir / (".clipmill-probe-" + std::to_string(proc::current_pid()));
        {
            std::FILE* f = nullptr;
#if defined(_WIN32)
            // A path's c_str() is made of wide characters on Windows, which fopen does not take.
            f = _wfopen(probe.c_str(), L"wb");
#else
            f = std::fopen(probe.c_str(), "wb");
#endif
            if (!f) return std::generic_category().message(errno);
            const bool wrote = std::fputc('0', f) != EOF;
            // The byte may sit in the stream's buffer until the close, so a full disk can first
            // show up here; that is why the result of fclose counts too.
            const bool closed = std::fclose(f) == 0;
            if (!wrote || !closed) {
                // Saved before the removal, which may overwrite errno.
                const int err = errno;
                std::error_code ignored;
                fs::remove(probe, ignored);
                return std::generic_category().message(err);
            }
        }
        std::error_code ec;
        fs::remove(probe, ec);
        // A folder that lets files be created but not removed is reported as unwritable too.
        if (ec) return ec.message();
        return {};
    } catch (const std::exception& e) {
        // Failures to find or create the folder become text as well, so run() has one kind of
        // answer to check.
        return e.what();
    }
}

}  // namespace

// The name under which batch-wide log lines appear: the default name for no profiles, the profile
// itself for one, and "a+b" for a and b.
std::string batch_tag(const RunSettings& settings) {
    if (settings.profiles.size() <= 1) return settings.profiles.empty() ? PROFILE_NAME : settings.profiles.front();
    std::string tag;
    for (const auto& p : settings.profiles) tag += (tag.empty() ? "" : "+") + p;
    return tag;
}

// Members are initialised in the order the class declares them, and later ones are built from
// earlier ones: queue_ needs hold_, and shared_ needs queue_, record_ and settings_. Reordering
// the declarations would hand out members not yet constructed.
BatchRun::BatchRun(RunHost& host, RunSettings settings, DriverFactory make_driver)
    : host_(host),
      settings_(std::move(settings)),
      make_driver_(std::move(make_driver)),
      hold_(host.holdings().begin(Use::Batch)),
      queue_(host.prompts(), &host.holdings(), &hold_),
      record_(fs::path(LOG_DIR) / "runs"),
      shared_(host_, queue_, record_, settings_) {
    shared_.prompt_hold = &hold_;
    // An empty set means the whole list, so the queue is narrowed only when rows were chosen.
    if (!settings_.only_indexes.empty()) queue_.only(settings_.only_indexes);
    // Counts one worker per slot before any thread exists; a slot that fails to start is taken off
    // again in run().
    shared_.set_workers(static_cast<int>(profile_slots(settings_).size()));
    take_holdings();
}

BatchRun::~BatchRun() = default;

// Claims the folder first and the profiles second, and keeps both or neither. A claim that is
// turned down does not throw: it leaves its text in refusal_, which run() shows instead of
// starting.
void BatchRun::take_holdings() {
    Holdings& holdings = host_.holdings();
    std::error_code ec;
    // With an error code, a current directory that cannot be read gives an empty path instead of
    // an exception.
    const fs::path folder = fs::current_path(ec);
    try {
        if (!holdings.take_folder(hold_, folder)) {
            refusal_ = folder_in_use_text(folder);
            folder_in_use_ = true;
        }
    } catch (const std::exception& e) {
        refusal_ = "Không khóa được thư mục " + u8string(folder) + ": " + error_text(e);
    }
    if (!refusal_) {
        std::vector<std::string> names;
        for (const auto& slot : profile_slots(settings_)) names.push_back(slot.name);
        Holdings::ProfileTake take = holdings.take_profiles(hold_, names);
        if (take.taken) {
            // Browsers still open for signing in to these profiles are kept here until run()
            // closes them, just before the workers need the profiles.
            sign_ins_ = std::move(take.sign_ins);
        } else {
            refusal_ = "Profile " + take.busy + " đang được dùng; chờ xong rồi bắt đầu.";
        }
    }
    // A batch that will not run holds nothing.
    if (refusal_) hold_.release();
}

// Offers a prompt to the running batch to be made again. An empty offer means the batch did not
// take it, and nothing is logged or reported; a prompt already in flight is logged and left as it
// is. When it is queued, or replaces an earlier request, the host is told that it is waiting.
BatchRun::Regeneration BatchRun::request_regeneration(int idx, const std::string& text) {
    WorkItem w;
    w.item.index = idx;
    w.item.text = text;
    w.item.target = target_path_for_index(idx, ".mp4");
    w.list_count = host_.prompts().size();
    const auto offer = shared_.queue_regeneration(std::move(w));
    if (!offer) return Regeneration::NotTaken;
    if (*offer == WorkQueue::Offer::InFlight) {
        host_.logger().log(prompt_in_flight_text(idx));
        return Regeneration::InFlight;
    }
    host_.logger().log(tagged(batch_tag(settings_), "Xếp Prompt" + std::to_string(idx) + " vào lô để tạo lại."));
    PromptStatus st;
    st.index = idx;
    st.state = PromptState::Waiting;
    st.regeneration = true;
    // The request is already in the queue, so a host that throws must not keep the caller from
    // learning that it was accepted.
    try {
        host_.prompt_status(st);
    } catch (...) {
    }
    return *offer == WorkQueue::Offer::Queued ? Regeneration::Queued : Regeneration::Replaced;
}

int BatchRun::stop_sending() {
    // exchange lets the first call alone write the log line and the event. Later calls, and calls
    // after stop_now(), just return the current count of paid videos in flight.
    if (!shared_.sending_stopped.exchange(true)) {
        const int paid = paid_in_flight(host_.holdings());
        host_.logger().log(tagged(batch_tag(settings_),
                                  "Dừng gửi: không gửi thêm prompt; chờ " + std::to_string(paid) +
                                      " video đang tạo tải xong."));
        record_.event("sending_stopped", 0, {{"paid_in_flight", paid}});
        return paid;
    }
    return paid_in_flight(host_.holdings());
}

void BatchRun::stop_now() {
    // Set directly rather than through stop_sending(), so the message about waiting for paid
    // videos is not logged when the browsers are about to close.
    shared_.sending_stopped = true;
    if (shared_.stop_now.exchange(true)) return;
    host_.logger().log(tagged(batch_tag(settings_), "Dừng ngay: đóng trình duyệt của lô; video đã trả credit "
                                                    "sẽ được tìm lại ở lần chạy sau."));
    // Strong references are collected under the lock and the browsers quit outside it, so a worker
    // registering its own browser is not held up by slow quits. Browsers already gone fail to lock
    // and are passed over.
    std::vector<std::shared_ptr<Quittable>> alive;
    {
        std::lock_guard hold(browsers_mutex_);
        for (const auto& w : browsers_) {
            if (auto b = w.lock()) alive.push_back(std::move(b));
        }
    }
    for (const auto& b : alive) {
        // Caught per browser, so one that fails to quit does not leave the rest running.
        try {
            b->quit();
        } catch (...) {
        }
    }
}

// Sends an earlier run in this folder pressed and never kept are held back
// from the queue: the account that pressed one looks for its result first;
// one pressed by an account not in this batch is not sent again at all.
void BatchRun::plan_reconciles(const std::vector<std::string>& accounts) {
    // Has to run before the workers start: the reconcile lists are filled without a lock, and a
    // prompt must be held back before a worker can take it.
    PaidSends paid(paid_sends_folder());
    std::set<int> held;
    for (const PaidSend& e : paid.open()) {
        const auto item = host_.prompts().at(e.index);
        // An entry of another list (or of an edited row) is left alone.
        if (!item || flow::page_text_form(item->text) != flow::page_text_form(e.prompt)) continue;
        const auto side = read_sidecar(item->target);
        std::error_code ec;
        // The video counts as fetched when the file exists, is not empty, and its sidecar names
        // this very prompt. The entry is then settled and the prompt is not held back on its
        // account.
        if (fs::exists(u8path(item->target), ec) && fs::file_size(u8path(item->target), ec) > 0 && side &&
            side->prompt == item->text) {
            paid.settled(e.index);
            continue;
        }
        // A set, since two accounts may have paid for the same prompt.
        held.insert(e.index);
        if (std::find(accounts.begin(), accounts.end(), e.who) != accounts.end()) {
            shared_.reconciles[e.who].push_back(e);
        } else {
            // The empty key collects sends of accounts outside this batch. end_the_rest() walks
            // the lists under every key, so it can still name the account to run.
            shared_.reconciles[""].push_back(e);
        }
    }
    queue_.hold_back(held);
}

// What was still waiting in the queue when the workers ended is told, one
// line each, instead of vanishing with the batch.
void BatchRun::stop_pending() {
    const std::string who = batch_tag(settings_);
    // run() calls this once the workers have ended and before end_the_rest(), which passes over
    // prompts whose end is already recorded.
    for (const WorkItem& w : queue_.drop_pending()) {
        const std::string idx = std::to_string(w.item.index);
        host_.logger().log(tagged(who, (w.regeneration ? "Tạo lại Prompt" : "Prompt") + idx +
                                           " chưa được gửi: lô đã kết thúc."));
        record_.event("stopped", w.item.index, {{"reason", "batch_ended"}, {"regeneration", w.regeneration}});
        // Regenerations that were never sent are counted here along with first-time prompts.
        shared_.not_sent.fetch_add(1);
        PromptStatus st;
        st.index = w.item.index;
        st.state = PromptState::Stopped;
        st.regeneration = w.regeneration;
        shared_.status(st);
    }
}

// Every prompt of the list ends the run with one final event in the record:
// those held back for an account that never looked, and those never handed
// out (an account stopped, a budget, a stop) are told too.
void BatchRun::end_the_rest() {
    const std::string who = batch_tag(settings_);
    // Held items carry no account, so the paid entries are indexed by prompt to find who sent each
    // one. If two entries share an index, the one read last is named.
    std::map<int, PaidSend> paid_by_index;
    for (const auto& [account, list] : shared_.reconciles) {
        for (const PaidSend& e : list) paid_by_index[e.index] = e;
    }
    for (const WorkItem& w : queue_.drop_held()) {
        // Without a matching entry the account is shown as "?" and the project is left empty.
        const auto it = paid_by_index.find(w.item.index);
        const std::string account = it == paid_by_index.end() ? std::string("?") : it->second.who;
        const std::string project = it == paid_by_index.end() ? std::string() : it->second.project;
        host_.logger().log(tagged(who, "Prompt" + std::to_string(w.item.index) + " đã được gửi ở tài khoản " +
                                           account + " (đã tính credit) mà chưa tải; không gửi lại. Chạy lô với "
                                           "tài khoản " + account + " để lấy video."));
        // Not added to not_sent: these prompts were sent and paid for, and what is missing is the
        // download.
        record_.event("unfetched", w.item.index,
                      {{"who", account}, {"prompt", w.item.text}, {"project", project}, {"reason", "paid_earlier"}});
        PromptStatus st;
        st.index = w.item.index;
        st.state = PromptState::Stopped;
        shared_.status(st);
    }
    const std::size_t n = host_.prompts().size();
    // Prompt indexes start at 1, so a list of three is checked as 1, 2 and 3.
    for (std::size_t i = 1; i <= n; ++i) {
        const int index = static_cast<int>(i);
        if (record_.ended(index)) continue;
        // Not one of the rows this batch was for: nothing the user must act on.
        if (!settings_.only_indexes.empty() && !settings_.only_indexes.count(index)) {
            // Recorded, but not counted as unsent, so a run over a few chosen rows does not report
            // the rest of the list as missed.
            record_.event("stopped", index, {{"reason", "not_chosen"}});
            continue;
        }
        record_.event("stopped", index, {{"reason", "not_sent"}});
        shared_.not_sent.fetch_add(1);
    }
}

// Blocks until the batch is over. Its stages have separate try blocks, so a log or host call that
// throws in one of them does not keep the holdings from being released or the host from being told
// that the batch ended.
void BatchRun::run() {
    const std::string who = batch_tag(settings_);
    LogSink& log = host_.logger();
    RunRecord& record = record_;
    BatchShared& shared = shared_;
    RunSummary summary;

    // No worker starts and nothing is held here, as take_holdings() has already released it. The
    // host still gets the summary, the finish and the end of the busy state, in the same order as
    // after a full run.
    if (refusal_) {
        try {
            log.log(*refusal_);
            host_.show_error("Lỗi", *refusal_);
            summary.not_started = true;
            summary.folder_in_use = folder_in_use_;
            host_.run_summary(summary);
            host_.batch_finished();
            host_.set_busy(false);
        } catch (...) {
        }
        return;
    }

    // Atomic because several workers may set it, and declared outside the try because the summary
    // reads it afterwards.
    std::atomic<bool> site_invalid{false};
    try {
        // Chrome lets one browser at a time use a profile; the sign-in it
        // holds is kept in the profile folder.
        for (auto& [name, browser] : std::exchange(sign_ins_, {})) {
            log.log(tagged(name, "Đóng trình duyệt đăng nhập để bắt đầu."));
            try {
                if (browser) browser->quit();
            } catch (...) {
            }
        }
        const auto slots = profile_slots(settings_);
        std::vector<std::string> names;
        for (const auto& s : slots) names.push_back(s.name);
        const flow::PageDescription& page = *host_.site().page;
        log.log(tagged(who, flow::site_in_force_text(page)));
        // Index 0 marks an event of the whole run, as prompts count from 1. Settings left open are
        // recorded as null, and the profile is a string for one name and an array for several.
        record.event("run_started", 0,
                     {{"kind", "batch"},
                      {"model", settings_.model_choice ? nlohmann::json(*settings_.model_choice) : nlohmann::json()},
                      {"aspect", settings_.aspect_choice ? nlohmann::json(*settings_.aspect_choice) : nlohmann::json()},
                      {"duration", settings_.duration ? nlohmann::json(*settings_.duration) : nlohmann::json()},
                      {"headless", settings_.headless},
                      {"site", page.source.empty() ? nlohmann::json(nullptr) : nlohmann::json(page.source)},
                      {"profile", names.size() == 1 ? nlohmann::json(names.front()) : nlohmann::json(names)},
                      {"prompts", host_.prompts().size()},
                      {"max_credits", settings_.max_credits ? nlohmann::json(*settings_.max_credits) : nlohmann::json()}});
        host_.run_started(host_.prompts().size(), false);
        if (settings_.max_credits) {
            log.log(tagged(who, "Ngân sách: tối đa " + credits_text(*settings_.max_credits) + " mỗi tài khoản."));
        }
        plan_reconciles(names);

        // Probed before any browser starts. On failure no thread is made, and the prompts fall
        // through to stop_pending() and end_the_rest() below, which record them as unsent.
        const std::string unwritable = probe_downloads();
        if (!unwritable.empty()) {
            log.log(tagged(who, "Không ghi được vào thư mục Downloads: " + unwritable +
                                    ". Dừng lô; chưa gửi prompt nào."));
            summary.not_started = true;
            shared.set_workers(0);
        } else {
            std::atomic<int> start_failures{0};
            // Sized up front, one element per slot, so each thread writes its own without a lock;
            // they are read after the join.
            std::vector<std::string> start_errors(slots.size());
            std::vector<std::thread> workers;
            try {
                for (std::size_t i = 0; i < slots.size(); ++i) {
                    // The index is captured by value because the loop goes on changing it. The
                    // rest is captured by reference, which holds because the threads are joined
                    // before these locals go away, also when an exception is thrown.
                    workers.emplace_back([&, i] {
                        const ProfileSlot& slot = slots[i];
                        try {
                            std::shared_ptr<webdriver::Browser> driver =
                                make_driver_(slot.dir, std::nullopt, settings_.headless, settings_.use_gpu);
                            host_.add_driver(driver);
                            {
                                // Registered before the flag is read below, while stop_now() sets
                                // the flag before it reads this list. Whichever comes first, at
                                // least one side sees the other and quits the browser; swapping
                                // the two steps here would open a gap.
                                std::lock_guard hold(browsers_mutex_);
                                browsers_.push_back(driver);
                            }
                            // A stop at once asked for while this browser started.
                            if (shared.stop_now.load()) {
                                try {
                                    driver->quit();
                                } catch (...) {
                                }
                            }
                            // A description whose XPaths the browser cannot
                            // read would fail every step it names: nothing
                            // is sent.
                            try {
                                for (const auto& p : host_.site().pages()) flow::check_xpaths_in_browser(*driver, *p);
                            } catch (...) {
                                // The browser has not been handed to run_batch_worker yet, so it
                                // is quit here, and the error goes on to the handlers below.
                                try {
                                    driver->quit();
                                } catch (...) {
                                }
                                throw;
                            }
                            // An exception that leaves the worker lands in the same handlers as a
                            // failed start and is counted as one.
                            run_batch_worker(shared, slot.name, driver);
                            return;
                        } catch (const flow::SiteError& e) {
                            shared.leave();
                            shared.submitter_gone();
                            start_failures.fetch_add(1);
                            start_errors[i] = e.what();
                            // Kept apart from other start failures so the summary can tell that
                            // the site description was at fault; its lines are logged one by one.
                            site_invalid = true;
                            for (const auto& line : e.lines()) log.log(tagged(slot.name, line));
                        } catch (const std::exception& e) {
                            shared.leave();
                            shared.submitter_gone();
                            start_failures.fetch_add(1);
                            start_errors[i] = error_text(e);
                            log.log(tagged(slot.name, "Lỗi khởi chạy: " + error_text(e)));
                        } catch (...) {
                            // No text is known here, so this slot's entry in start_errors stays
                            // empty and is skipped when the message is put together.
                            shared.leave();
                            shared.submitter_gone();
                            start_failures.fetch_add(1);
                            log.log(tagged(slot.name, "Lỗi khởi chạy: lỗi không rõ"));
                        }
                    });
                }
            } catch (...) {
                // A thread that cannot be made: the workers already running
                // hold browsers and prompts, and a joinable thread dropped
                // here would end the program on the spot. The slots never
                // started leave the count; the others finish first.
                for (std::size_t i = workers.size(); i < slots.size(); ++i) {
                    // A failed emplace_back leaves the vector as it was, so its size is the first
                    // slot without a thread. With three slots and the third failing, the size is 2
                    // and the loop runs once, for slot 2.
                    shared.leave();
                    shared.submitter_gone();
                }
                for (auto& t : workers) t.join();
                // Goes to the handler that logs a batch error; the closing stages after it still
                // run.
                throw;
            }
            // From here on the worker threads are gone, so the code below has the results to
            // itself.
            for (auto& t : workers) t.join();
            // The batch counts as not started only when every slot failed. If one worker got
            // going, the failures of the others stay in the log without an error box.
            if (start_failures.load() == static_cast<int>(slots.size())) {
                summary.not_started = true;
                std::string text;
                for (const auto& e : start_errors) {
                    if (!e.empty()) text += (text.empty() ? "" : "\n") + e;
                }
                host_.show_error("Lỗi", "Không thể khởi chạy:\n" + text);
            }
        }
    } catch (const std::exception& e) {
        try {
            log.log(tagged(who, "Lỗi lô: " + error_text(e)));
        } catch (...) {
        }
    } catch (...) {
    }

    // An exception before the workers started leaves the constructor's count standing; clearing it
    // here brings every path to zero.
    shared.set_workers(0);
    try {
        stop_pending();
        end_the_rest();
    } catch (...) {
    }
    // Read after the leftovers are settled, since stop_pending() and end_the_rest() still add to
    // not_sent.
    summary.done = shared.done.load();
    summary.failed = shared.failed.load();
    summary.skipped = shared.skipped.load();
    summary.submissions = shared.submissions.load();
    summary.stopped = host_.shutdown_requested();
    summary.blocked = shared.any_blocked.load();
    summary.browser_gone = shared.any_browser_gone.load();
    summary.page_changed = shared.any_page_changed.load();
    summary.site_invalid = site_invalid.load();
    summary.stopped_by_user = shared.sending_stopped.load() || shared.stop_now.load();
    summary.unreachable = shared.any_unreachable.load();
    summary.other_prompt = shared.other_prompt.load();
    summary.frame_mismatches = shared.frame_mismatches.load();
    summary.not_sent = shared.not_sent.load();
    summary.unsent_reasons = shared.unsent_reasons();
    // The user's own stop is listed ahead of the reasons the workers gave, and only when some
    // prompt was in fact left unsent.
    if (summary.stopped_by_user && summary.not_sent > 0)
        summary.unsent_reasons.insert(summary.unsent_reasons.begin(), "đã dừng gửi theo yêu cầu");
    try {
        // Has its own try, so if the lookup fails the rest of the summary still goes out.
        summary.paid_unfetched = paid_unfetched(host_.prompts());
    } catch (...) {
    }
    try {
        log.log(tagged(who, "Kết quả: " + std::to_string(summary.done) + " xong, " + std::to_string(summary.failed) +
                                " lỗi, " + std::to_string(summary.skipped) + " bỏ qua, " +
                                std::to_string(summary.submissions) + " lần gửi" +
                                (summary.frame_mismatches > 0
                                     ? ", " + std::to_string(summary.frame_mismatches) + " video có khung hình không khớp ảnh"
                                     : std::string()) +
                                "."));
        // Written before the host gets the summary, so a host that throws does not cost the record
        // its closing event.
        record.event("run_finished", 0,
                     {{"done", summary.done},
                      {"failed", summary.failed},
                      {"skipped", summary.skipped},
                      {"submissions", summary.submissions},
                      {"frame_mismatches", summary.frame_mismatches},
                      {"stopped", summary.stopped},
                      {"blocked", summary.blocked},
                      {"browser_gone", summary.browser_gone},
                      {"page_changed", summary.page_changed}});
        host_.run_summary(summary);
    } catch (...) {
    }
    // The workers have quit their browsers: the profiles and the folder are free.
    hold_.release();
    // Told after the release, so a host that starts another batch from these calls does not find
    // the folder or the profiles still held by this one.
    try {
        host_.batch_finished();
        host_.set_busy(false);
    } catch (...) {
    }
}

// Runs a whole batch on the calling thread and returns when it is over. The BatchRun is a
// temporary that the caller never sees, so stopping early or adding a regeneration takes a
// BatchRun of the caller's own.
void bootstrap(RunHost& host, const RunSettings& settings, const DriverFactory& make_driver) {
    BatchRun(host, settings, make_driver).run();
}

}  // namespace clipmill::runs
