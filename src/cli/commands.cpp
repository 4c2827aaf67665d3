#include "cli/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <thread>

#include "cli/advice.hpp"
#include "cli/cli_host.hpp"
#include "cli/console_log.hpp"
#include "cli/input_checks.hpp"
#include "cli/site_command.hpp"
#include "cli/terminal.hpp"
#include "core/choices.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "flow/browser_start.hpp"
#include "media/merge.hpp"
#include "media/merge_texts.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/storyboard.hpp"
#include "runs/row_plan.hpp"
#include "runs/batch_run.hpp"
#include "runs/holdings.hpp"
#include "runs/sidecar.hpp"
#include "webdriver/browser.hpp"
#include "webdriver/errors.hpp"

namespace clipmill::cli {

namespace {

int stopped_status(int sig) { return 128 + sig; }

// How long a stop waits for the run to notice it before the process ends.
constexpr auto STOP_GRACE = std::chrono::seconds(10);

// Turns a stop signal into the shutdown while `work` runs on this thread.
template <typename Work>
void with_stop_watch(CliHost& host, const std::atomic<int>& stop_signal, Work&& work) {
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            if (const int sig = stop_signal.load()) {
                host.request_shutdown();
                // The run ends at its next test of the shutdown, but a download
                // under way may stall for minutes. Like closing the window, a
                // stop does not wait for it: its partial file is never promoted.
                const auto until = std::chrono::steady_clock::now() + STOP_GRACE;
                while (!done && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done) {
                    host.console().drop_status_now();
                    std::cout << std::flush;
                    std::_Exit(stopped_status(sig));
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    try {
        work();
    } catch (...) {
        done = true;
        watch.join();
        throw;
    }
    done = true;
    watch.join();
}

constexpr const char* FIRST_INTERRUPT_LINE =
    "Đã nhận Ctrl+C: ngừng gửi prompt mới, chờ các video đang tạo tải xong. Bấm Ctrl+C lần nữa để dừng ngay.";

// The last line of a run the user stopped: a stop is no failure of the
// browser, and what was paid for and not yet kept is not lost.
std::string user_stop_line(const std::optional<runs::RunSummary>& summary) {
    std::string line = "Đã dừng theo yêu cầu.";
    if (summary && summary->paid_unfetched > 0) {
        line += " " + std::to_string(summary->paid_unfetched) + " video đã trả credit sẽ được lấy ở lần chạy sau.";
    }
    return line;
}

// The stops of a batch while `work` runs it on this thread. Ctrl+C comes in
// two steps: the first stops the sends and lets the prompts generating finish
// and download, as they are paid for already; a second one ends the batch at
// once. SIGTERM and SIGHUP (a scheduler, a terminal gone: nobody there to
// press twice) end it at once too. What was paid and not fetched stays
// recorded for the next run either way.
template <typename Work>
void with_run_stop_watch(CliHost& host, runs::BatchRun& batch, const StopSignals& stop, Work&& work) {
    std::atomic<bool> done{false};
    std::thread watch([&] {
        bool sending_stopped = false;
        while (!done) {
            const int sig = stop.latest.load();
            if (sig != 0 && (stop.interrupts.load() >= 2 || stop.others.load() > 0)) {
                host.console().stop_advising();
                batch.stop_now();
                host.request_shutdown();
                // As for any stop: a download that stalls does not hold it up.
                const auto until = std::chrono::steady_clock::now() + STOP_GRACE;
                while (!done && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done) {
                    host.console().drop_status_now();
                    host.console().log(user_stop_line(host.summary()));
                    std::cout << std::flush;
                    std::_Exit(stopped_status(stop.latest.load()));
                }
                return;
            }
            if (sig != 0 && !sending_stopped) {
                sending_stopped = true;
                batch.stop_sending();
                host.console().log(FIRST_INTERRUPT_LINE);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    try {
        work();
    } catch (...) {
        done = true;
        watch.join();
        throw;
    }
    done = true;
    watch.join();
}

// Whether the prompt has a video of its own: the file is there and its
// sidecar, if any, names this text (a video kept for another text at this
// index is no video of this prompt's).
bool has_own_video(const PromptItem& item) {
    std::error_code ec;
    if (!runs::outputs_missing(item).empty()) return false;
    if (!std::filesystem::is_regular_file(u8path(item.target), ec)) return false;
    const auto side = runs::read_sidecar(item.target);
    return !side || side->prompt.empty() || side->prompt == item.text;
}

// The exit status of a finished run, from the most to the least pressing:
// a blocked account (the user must act before the next run), then what the
// prompts have: every one its own video is success, whatever went wrong on
// the way (a profile another session held, a browser that died); short of
// that, a profile held by another session is a setup conflict, and prompts
// left because Flow's page showed no cards (the program may need an update)
// have a status of their own.
int run_exit_status(const CliHost& host, const std::vector<PromptItem>& items) {
    const auto summary = host.summary();
    // The page description in force did not pass its check in the browser:
    // nothing was sent, and the user has a file to mend first.
    if (summary && summary->site_invalid) return EXIT_SETUP;
    if (summary && summary->blocked) return EXIT_BLOCKED;
    if (summary && summary->folder_in_use) return EXIT_SETUP;
    bool all_own = true;
    for (const PromptItem& item : items) all_own = all_own && has_own_video(item);
    if (all_own) return EXIT_ALL_DONE;
    if (host.profile_locked()) return EXIT_SETUP;
    if (summary && summary->page_changed) return EXIT_PAGE_CHANGED;
    return EXIT_SOME_MISSING;
}

}  // namespace

namespace {

// The plan of a run: one line per row (its file, settings beyond the
// batch's, done or to make), then the whole.
void print_plan(const std::vector<PromptItem>& items, const runs::BatchPlan& plan) {
    for (const PromptItem& item : items) {
        const std::string file = u8string(u8path(item.target).filename());
        const std::string own = runs::row_settings_text(item.settings);
        const bool done = runs::outputs_missing(item).empty();
        std::cout << item.index << ". " << file << (item.outputs() > 1 ? " (+" + std::to_string(item.outputs() - 1) + ")" : "")
                  << (own.empty() ? "" : " · " + own) << (done ? " · đã có, bỏ qua" : "") << "\n";
    }
    std::cout << runs::plan_line(plan) << "." << std::endl;
}

// What a plan that costs more than the accounts may spend says; no value
// when it fits (or there is no cap).
std::optional<std::string> plan_over_cap_line(const runs::BatchPlan& plan, const std::optional<long long>& cap,
                                              std::size_t accounts) {
    if (runs::credits_over_cap(plan, cap, accounts) == 0) return std::nullopt;
    const long long allowed = *cap * static_cast<long long>(accounts);
    return "Kế hoạch của lô: " + runs::plan_line(plan) + ", hơn " + std::to_string(allowed) +
           " credit mà --max-credits cho phép (" + std::to_string(*cap) + " mỗi tài khoản × " +
           std::to_string(accounts) + ").";
}

}  // namespace

int run_command(const CliOptions& o, const StopSignals& stop) {
    const auto site = site_or_report(o);
    if (!site) return EXIT_SETUP;
    std::vector<PromptItem> items;
    if (const auto problem = prompt_file_problem(o.prompts_file)) {
        std::cerr << *problem << std::endl;
        return EXIT_SETUP;
    }
    const auto pages = site->pages();
    try {
        items = runs::load_prompt_rows(u8path(o.prompts_file), pages);
    } catch (const StoryboardError& e) {
        // Every fault of the file, one line each: nothing is sent until all are mended.
        for (const std::string& fault : e.faults()) std::cerr << fault << std::endl;
        return EXIT_SETUP;
    } catch (const std::exception& e) {
        std::cerr << with_advice(e.what()) << std::endl;
        return EXIT_SETUP;
    }
    if (items.empty()) {
        std::cerr << no_prompt_message(o.prompts_file) << std::endl;
        return EXIT_SETUP;
    }
    runs::RunSettings settings;
    settings.model_choice = resolve_model_text(o.model_entry.empty() ? DEFAULT_MODEL_ENTRY : o.model_entry);
    settings.aspect_choice = resolve_aspect_text(o.aspect_entry.empty() ? DEFAULT_ASPECT_ENTRY : o.aspect_entry);
    if (o.duration) settings.duration = o.duration;
    settings.max_credits = o.max_credits;
    const runs::BatchPlan plan = runs::plan_batch(items, settings, pages);
    if (o.plan_only) {
        print_plan(items, plan);
        return EXIT_ALL_DONE;
    }
    std::error_code ec;
    // Where the system sees "varrow" and "Varrow" as one folder, the run
    // goes by the folder's own spelling: one lock file, one tag per account.
    std::vector<std::string> profiles;
    for (const std::string& name : o.profiles) profiles.push_back(existing_profile_spelling(name));
    if (profiles.empty()) {
        if (!std::filesystem::exists(profile_dir(), ec)) {
            // The same words as for a profile named with --profiles.
            std::cerr << run_profile_problem(PROFILE_NAME).value_or("") << std::endl;
            return EXIT_SETUP;
        }
    } else {
        for (const std::string& name : profiles) {
            if (const auto problem = run_profile_problem(name)) {
                std::cerr << *problem << std::endl;
                return EXIT_SETUP;
            }
        }
    }

    if (const auto line = plan_over_cap_line(plan, o.max_credits, profiles.empty() ? 1 : profiles.size())) {
        if (!o.yes) {
            std::cerr << *line << " Thêm --yes để vẫn chạy." << std::endl;
            return EXIT_SETUP;
        }
        std::cout << *line << " Vẫn chạy (--yes)." << std::endl;
    }

    ConsoleLog log;
    CliHost host(log, *site, profiles.empty() ? 1 : static_cast<int>(profiles.size()));
    // One program at a time in a working folder: a second one would submit
    // (and pay for) every prompt again and write the same files. The batch
    // shares this hold.
    runs::Holdings::Hold session = host.holdings().begin(runs::Use::Batch);
    {
        const std::filesystem::path folder = std::filesystem::current_path(ec);
        bool taken = false;
        try {
            taken = host.holdings().take_folder(session, folder);
        } catch (const std::exception& e) {
            std::cerr << with_advice(e.what()) << std::endl;
            return EXIT_SETUP;
        }
        if (!taken) {
            std::cerr << runs::folder_in_use_text(folder) << std::endl;
            return EXIT_SETUP;
        }
    }
    if (stdout_takes_status_line()) log.enable_status_line();
    host.prompts().replace_all(items);

    settings.profile_dir = profile_dir();
    settings.profiles = profiles;
    settings.download_1080p = o.download_1080p;
    settings.headless = o.headless;
    settings.use_gpu = o.use_gpu;

    // The driver's own lines go through the console (never across the status
    // line) under the profile's tag, and a profile held by another session is
    // told apart from a browser that cannot start.
    runs::DriverFactory start_browser = [&host, &log](const std::filesystem::path& dir,
                                                      const std::optional<std::string>& proxy, bool headless,
                                                      bool use_gpu) -> std::shared_ptr<webdriver::Browser> {
        try {
            return flow::make_uc_driver(dir, proxy, headless, use_gpu, &log, u8string(dir.filename()));
        } catch (const webdriver::ProfileLockedError&) {
            host.note_profile_locked();
            throw;
        }
    };

    log.log("Đang khởi tạo…");
    // A refused batch (the folder or a profile in use) says so itself in run().
    runs::BatchRun batch(host, settings, start_browser);
    with_run_stop_watch(host, batch, stop, [&] { batch.run(); });
    log.end_status();

    if (const int sig = stop.latest.load()) {
        log.log(user_stop_line(host.summary()));
        return stopped_status(sig);
    }
    return run_exit_status(host, items);
}

int login_command(const CliOptions& o, const std::atomic<int>& stop_signal) {
    const std::string given = o.profile_name.empty() ? std::string(PROFILE_NAME) : o.profile_name;
    const auto site = site_or_report(o);
    if (!site) return EXIT_SETUP;
    if (const auto problem = profile_name_problem(given)) {
        std::cerr << *problem << std::endl;
        return EXIT_SETUP;
    }
    const std::string who = existing_profile_spelling(given);
    const std::filesystem::path profile = profile_dir_for(who);
    std::error_code ec;
    if (!o.again && std::filesystem::exists(profile, ec)) {
        // The folder says nothing of the Google session in it, which may
        // have expired or never been finished: the way back is named.
        std::cout << "Profile " << who << " đã có. Để đăng nhập lại: clipmill-cli login --profile " << who
                  << " --again" << std::endl;
        return EXIT_ALL_DONE;
    }
    ConsoleLog log;
    CliHost host(log, *site);
    int status = EXIT_SOME_MISSING;
    with_stop_watch(host, stop_signal, [&] {
        std::shared_ptr<webdriver::Browser> driver;
        try {
            driver = flow::make_uc_driver(profile, std::nullopt, false, true, &log, who);
            host.add_driver(driver);
        } catch (const std::exception& e) {
            log.log("[" + who + "] Lỗi khởi tạo Login: " + std::string(e.what()));
            status = EXIT_SETUP;
            return;
        }
        log.log("[" + who + "] Mở trình duyệt để đăng nhập…");
        try {
            flow::open_flow_for_sign_in(*driver, host.site(), log, who);
            flow::wait_until_signed_in(*driver, host.site(), log, who);
            log.log("[" + who + "] Hoàn tất đăng nhập. Chạy 'clipmill-cli run FILE' để tạo video.");
            status = EXIT_ALL_DONE;
        } catch (const flow::FlowUnreachable& e) {
            // The address (--flow-url, the network) is wrong, not the sign-in.
            log.log("[" + who + "] " + std::string(e.what()));
            status = EXIT_SETUP;
        } catch (const std::exception& e) {
            log.log("[" + who + "] Lỗi chờ đăng nhập: " + std::string(e.what()));
        }
        // Nobody is left to close this browser once the command ends.
        try {
            driver->quit();
        } catch (...) {
        }
    });
    if (const int sig = stop_signal.load()) return stopped_status(sig);
    return status;
}

int merge_command(const CliOptions& o, const std::atomic<int>& stop_signal) {
    std::vector<PromptItem> items;
    if (!o.prompts_file.empty()) {
        if (const auto problem = prompt_file_problem(o.prompts_file)) {
            std::cerr << *problem << std::endl;
            return EXIT_SETUP;
        }
        try {
            items = load_prompt_file(u8path(o.prompts_file));
        } catch (const std::exception& e) {
            std::cerr << with_advice(e.what()) << std::endl;
            return EXIT_SETUP;
        }
        if (const auto line = missing_videos_line(items)) std::cout << *line << std::endl;
    } else {
        // Without a prompt file every PromptN.mp4 in Downloads is an input.
        static const std::regex name_re("Prompt([1-9][0-9]{0,8})\\.mp4");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(DOWNLOADS_DIR(), ec)) {
            std::smatch m;
            const std::string name = u8string(entry.path().filename());
            if (std::regex_match(name, m, name_re)) {
                const int idx = std::stoi(m[1]);
                items.push_back({idx, "", u8string(entry.path())});
            }
        }
    }
    ConsoleLog log;
    try {
        const media::MergeOutcome out =
            media::merge_videos(runs::items_with_their_own_videos(items), log,
                                [&stop_signal] { return stop_signal.load() != 0; });
        switch (out.kind) {
            case media::MergeOutcome::Kind::Stopped:
                return stopped_status(stop_signal.load());
            case media::MergeOutcome::Kind::NotEnoughVideos:
                std::cout << media::MERGE_NOT_ENOUGH_TITLE << ": " << media::MERGE_NOT_ENOUGH_TEXT << std::endl;
                return EXIT_SOME_MISSING;
            case media::MergeOutcome::Kind::NoFfmpeg:
                std::cout << media::MERGE_NO_FFMPEG_TITLE << ": " << media::MERGE_NO_FFMPEG_TEXT << std::endl;
                return EXIT_SETUP;
            case media::MergeOutcome::Kind::Failed:
                std::cout << media::MERGE_FAILED_TITLE << ": " << media::MERGE_FAILED_TEXT << std::endl;
                return EXIT_SOME_MISSING;
            case media::MergeOutcome::Kind::Done:
                std::cout << media::MERGE_DONE_TITLE << ": " << media::merge_done_text(out.out_path) << std::endl;
                return EXIT_ALL_DONE;
        }
    } catch (const std::exception& e) {
        std::cerr << with_advice(e.what()) << std::endl;
    }
    return EXIT_SOME_MISSING;
}

}  // namespace clipmill::cli
