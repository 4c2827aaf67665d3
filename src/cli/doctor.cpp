#include "cli/doctor.hpp"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/choices.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "diagnostics/artifacts.hpp"
#include "cli/advice.hpp"
#include "cli/commands.hpp"
#include "cli/site_command.hpp"
#include "flow/browser_start.hpp"
#include "flow/flow_pages.hpp"
#include "flow/flow_site.hpp"
#include "flow/page_cover.hpp"
#include "flow/page_interactions.hpp"
#include "flow/page_recognition.hpp"
#include "flow/radio_settings.hpp"
#include "flow/settings_dialog.hpp"
#include "flow/site_browser_check.hpp"
#include "media/merge.hpp"
#include "webdriver/browser.hpp"

// The Chrome and chromedriver finder comes with the driver resolution; a
// build without it still checks everything else.
#if __has_include("webdriver/chrome_finder.hpp")
#include "webdriver/chrome_finder.hpp"
#define CLIPMILL_DOCTOR_FINDS_CHROME 1
#else
#define CLIPMILL_DOCTOR_FINDS_CHROME 0
#endif

namespace clipmill::cli {

namespace fs = std::filesystem;
namespace wd = webdriver;
using namespace std::chrono_literals;

std::string check_line(const CheckResult& r) {
    const char* mark = r.state == CheckState::Passed ? "✓" : r.state == CheckState::Failed ? "✗" : "–";
    // A warning reads like a skip: nothing failed that the batch needs.
    return std::string(mark) + " " + r.name + ": " + r.detail;
}

bool CheckList::run(const std::string& name, const std::vector<std::string>& needs,
                    const std::function<Outcome()>& check) {
    for (const auto& need : needs) {
        if (!passed(need)) {
            record({name, CheckState::Skipped, "bỏ qua vì '" + need + "' chưa đạt."});
            return false;
        }
    }
    Outcome o;
    try {
        o = check();
    } catch (const std::exception& e) {
        o = {false, e.what()};
    } catch (...) {
        o = {false, "lỗi không rõ."};
    }
    const CheckState state = o.warning ? CheckState::Warned : o.ok ? CheckState::Passed : CheckState::Failed;
    record({name, state, o.detail});
    return o.ok || o.warning;
}

bool CheckList::passed(const std::string& name) const {
    for (const auto& r : results_) {
        if (r.name == name) return r.state == CheckState::Passed || r.state == CheckState::Warned;
    }
    return false;
}

bool CheckList::all_passed() const {
    for (const auto& r : results_) {
        if (r.state != CheckState::Passed && r.state != CheckState::Warned) return false;
    }
    return !results_.empty();
}

void CheckList::record(CheckResult r) {
    // After a stop, what the interrupted check met is no finding.
    if (stopped_.load()) return;
    out_ << check_line(r) << std::endl;
    // A check that failed on a raw error (net::ERR_…, a system error) gets
    // what to do under it, as the batch's lines do.
    if (r.state == CheckState::Failed) {
        if (const auto advice = advice_for(r.detail)) out_ << "  " << *advice << std::endl;
    }
    results_.push_back(std::move(r));
}

namespace {

// The check names, as printed and as named by the checks that need them.
// The page checks carry the names of the roles they look for.
constexpr const char* C_CHROME = "Chrome";
constexpr const char* C_DRIVER = "chromedriver";
constexpr const char* C_FFMPEG = "ffmpeg";
constexpr const char* C_PROFILE = "Profile";
constexpr const char* C_START = "Mở Chrome";
constexpr const char* C_SITE = "Mô tả trang";
constexpr const char* C_SIGNED_IN = "Đăng nhập";
constexpr const char* C_ENTRY = "Vào Flow";
constexpr const char* C_CHANGELOG = "Popup changelog";
constexpr const char* C_PROJECT = "Dự án";
constexpr const char* C_SETTINGS = "Cài đặt";

// How long a stop waits for the check under way to notice that its browser
// is gone before the process ends, as for a run.
constexpr auto STOP_GRACE = std::chrono::seconds(10);

// The page operations log as they go; the check lines say what matters, so
// their lines are kept here (the artifacts line is printed).
class KeptLog : public LogSink {
public:
    void log(const std::string& msg) override {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.push_back(msg);
    }
    std::size_t mark() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_.size();
    }
    std::vector<std::string> since(std::size_t mark) {
        std::lock_guard<std::mutex> lk(mu_);
        return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines_.size())), lines_.end()};
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

CheckList::Outcome ok(std::string detail) { return {true, std::move(detail)}; }
CheckList::Outcome fail(std::string detail) { return {false, std::move(detail)}; }

const char* const MAY_HAVE_CHANGED = "Trang Flow có thể đã đổi";

// A role none of whose candidates matched: its name, its key and how many
// candidates it has, and where to look next.
std::string role_missing(flow::Role role, const flow::PageDescription& page) {
    const auto& info = flow::role_info(role);
    return "không mẫu nào khớp (" + std::to_string(page.candidates(role).size()) + " mẫu của vai trò '" + info.key +
           "'). " + MAY_HAVE_CHANGED + "; sửa vai trò này trong flow-site.json (xem tệp _site-check.json trong artifacts).";
}

// ffmpeg's own first line ("ffmpeg version 5.1.6-0+deb12u1 ..."), trimmed to the version.
std::string ffmpeg_version(const std::string& program) {
    const proc::Captured c = proc::run_capture(program, {"-version"});
    const std::string first = c.out.substr(0, c.out.find('\n'));
    const std::string head = "ffmpeg version ";
    if (first.rfind(head, 0) != 0) return {};
    const std::string rest = first.substr(head.size());
    return rest.substr(0, rest.find(' '));
}

#if CLIPMILL_DOCTOR_FINDS_CHROME
std::string origin_text(const std::string& origin) {
    if (origin == "resource") return "cạnh chương trình";
    if (origin == "cache") return "trong bộ nhớ đệm uc_driver";
    if (origin == "PATH") return "trên PATH";
    if (origin == "download") return "vừa tải về";
    return origin;
}
#endif

class Doctor {
public:
    Doctor(const CliOptions& o, flow::FlowSite site, const std::atomic<int>& stop_signal)
        : o_(o),
          stop_(stop_signal),
          who_(o.profile_name.empty() ? PROFILE_NAME : o.profile_name),
          profile_(profile_dir().parent_path() / who_),
          site_(std::move(site)),
          page_ptr_(site_.page),
          checks_(std::cout) {}

    ~Doctor() { quit_browser(); }

    int run() {
        std::cout << "Kiểm tra trước khi chạy (profile " << who_ << ", " << site_.base_url << ")" << std::endl;
        std::cout << flow::site_in_force_text(page()) << std::endl;
        std::atomic<bool> done{false};
        // A stop ends the check under way at once: its browser is quit, as a
        // run's are, so the wait in progress fails now instead of at its limit.
        std::thread watch([&] {
            while (!done) {
                if (const int sig = stop_.load()) {
                    checks_.stop();
                    quit_browser();
                    const auto until = std::chrono::steady_clock::now() + STOP_GRACE;
                    while (!done && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (!done) {
                        std::cout << "Đã dừng kiểm tra." << std::endl;
                        std::_Exit(128 + sig);
                    }
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        try {
            machine_checks();
            browser_checks();
        } catch (...) {
            done = true;
            watch.join();
            throw;
        }
        done = true;
        watch.join();
        if (const int sig = stop_.load()) {
            std::cout << "Đã dừng kiểm tra." << std::endl;
            return 128 + sig;
        }
        return checks_.all_passed() ? 0 : 1;
    }

private:
    std::shared_ptr<wd::Browser> browser() {
        std::lock_guard<std::mutex> lk(driver_mu_);
        return driver_;
    }

    void quit_browser() {
        const auto b = browser();
        if (!b) return;
        try {
            b->quit();
        } catch (...) {
        }
    }

    wd::Browser& b() { return *driver_; }

    void machine_checks() {
        std::vector<std::string> start_needs = {C_PROFILE};
#if CLIPMILL_DOCTOR_FINDS_CHROME
        std::optional<wd::ChromeInstall> chrome;
        checks_.run(C_CHROME, {}, [&] {
            chrome = wd::find_chrome();
            return ok(u8string(chrome->path) + " (" + chrome->version.text() + ")");
        });
        checks_.run(C_DRIVER, {C_CHROME}, [&] {
            const wd::DriverChoice d = wd::resolve_chromedriver(*chrome, &log_, who_);
            return ok(d.version.text() + ", " + origin_text(d.origin) + " (" + u8string(d.path) + ")");
        });
        start_needs = {C_CHROME, C_DRIVER, C_PROFILE};
#endif
        // Only merging needs ffmpeg: a missing one is said, and the batch
        // may still run, so it does not change the exit status.
        checks_.run(C_FFMPEG, {}, [&] {
            const auto program = media::find_ffmpeg();
            if (!program) {
                return CheckList::Outcome::warning_of("không tìm thấy ffmpeg; chỉ cần khi ghép video. Đặt ffmpeg.exe cạnh "
                                                   "chương trình hoặc cài ffmpeg vào PATH.");
            }
            const std::string where = fs::path(*program).has_parent_path() ? *program : which(*program).value_or(*program);
            const std::string version = ffmpeg_version(*program);
            if (version.empty()) {
                return CheckList::Outcome::warning_of(where + " không chạy được hoặc không phải ffmpeg; chỉ cần khi ghép "
                                                           "video. Cài lại ffmpeg.");
            }
            return ok(where + " (" + version + ")");
        });
        checks_.run(C_PROFILE, {}, [&] {
            std::error_code ec;
            const std::string shown = "uc_profiles/" + who_;
            if (!fs::is_directory(profile_, ec)) {
                return fail("chưa có " + shown + ". Chạy 'clipmill-cli login --profile " + who_ +
                            "' để đăng nhập một lần.");
            }
            return ok(shown);
        });
        start_needs_ = start_needs;
    }

    // A browser check: on failure the page is saved (screenshot, HTML, error
    // digest, and how many elements each candidate of each role matches)
    // and the saved names are printed under the check's line.
    bool browser_check(const std::string& name, const std::vector<std::string>& needs,
                       const std::function<CheckList::Outcome()>& check) {
        if (stop_.load() != 0) return false;
        const bool passed = checks_.run(name, needs, check);
        if (!passed && stop_.load() == 0 && !checks_.results().empty() &&
            checks_.results().back().state == CheckState::Failed && driver_) {
            const std::size_t mark = log_.mark();
            try {
                nlohmann::json counted;
                try {
                    counted = flow::site_check(b(), page());
                } catch (const std::exception&) {
                }
                diagnostics::dump_artifacts(driver_.get(), log_, who_, "doctor", std::nullopt, std::nullopt,
                                            counted.is_null() ? nullptr : &counted);
            } catch (const std::exception& e) {
                std::cout << "  Không lưu được artifacts: " << e.what() << std::endl;
            }
            for (const auto& line : log_.since(mark)) std::cout << "  " << line << std::endl;
        }
        return passed;
    }

    std::string login_again_advice() const {
        return "Chạy 'clipmill-cli login --again --profile " + who_ + "' để đăng nhập lại.";
    }

    // The page shows the words of a block: the account cannot generate now.
    std::optional<std::string> block_notice() {
        const std::string body =
            text::to_lower(b().execute("return document.body ? document.body.innerText : '';").get<std::string>());
        for (const auto& word : page().values(flow::Role::NoticeBlock)) {
            if (text::contains(body, text::to_lower(word))) return word;
        }
        return std::nullopt;
    }

    // The runs take an address of Google's sign-in pages for a signed-out
    // profile; the look waits a moment for a redirect to land.
    bool on_sign_in_page() {
        try {
            flow::wait_until_off_sign_in(b(), site_, std::chrono::seconds(2), std::chrono::milliseconds(200));
            return false;
        } catch (const wd::TimeoutError&) {
            return true;
        }
    }

    void browser_checks() {
        browser_check(C_START, start_needs_, [&] {
            try {
                auto started = flow::make_uc_driver(profile_, std::nullopt, o_.headless, o_.use_gpu, &log_, who_);
                std::lock_guard<std::mutex> lk(driver_mu_);
                driver_ = std::move(started);
            } catch (const std::exception& e) {
                return fail(std::string(e.what()) + " Đóng Chrome đang dùng profile này, hoặc kiểm tra Chrome và "
                                                    "chromedriver.");
            }
            // A stop that came while Chrome started finds the browser now.
            if (stop_.load() != 0) quit_browser();
            return ok(std::string("Chrome đã mở trên profile ") + who_ + (o_.headless ? " (ẩn)." : "."));
        });

        browser_check(C_SITE, {C_START}, [&] {
            try {
                for (const auto& p : site_.pages()) flow::check_xpaths_in_browser(b(), *p);
            } catch (const flow::SiteError& e) {
                std::string text;
                for (const auto& line : e.lines()) text += "\n  " + line;
                return fail("XPath không hợp lệ; lô sẽ không chạy:" + text);
            }
            return ok((page().source.empty() ? std::string("bản dựng sẵn") : page().source) + ", mọi XPath hợp lệ.");
        });

        // The entry is made here, as the runs make it, because that is where
        // Flow sends a signed-out profile to Google's sign-in.
        browser_check(C_SIGNED_IN, {C_SITE}, [&] {
            // Whichever page this account has: each description says what
            // marks its page.
            page_ptr_ = flow::reach_flow(b(), site_);
            if (on_sign_in_page()) {
                return fail("trang Flow chuyển sang trang đăng nhập (" + b().current_url() + "). " +
                            login_again_advice());
            }
            if (const auto word = block_notice()) {
                return fail("Flow báo lưu lượng truy cập bất thường ('" + *word + "'): tài khoản đang bị chặn tạm "
                            "thời. Đợi một lúc hoặc dùng profile khác.");
            }
            if (!page().has(flow::Role::EntryLink)) return ok("trang Flow mở được, không bị chuyển sang trang đăng nhập.");
            const std::size_t mark = log_.mark();
            try {
                entry_candidate_ = flow::click_create_with_flow(b(), page(), log_, who_);
            } catch (const std::exception& e) {
                entry_error_ = e.what();
                return ok("trang Flow mở được, không bị chuyển sang trang đăng nhập.");
            }
            for (const auto& line : log_.since(mark)) entry_new_tab_ = entry_new_tab_ || text::contains(line, "Đã chuyển tab Flow.");
            if (on_sign_in_page()) {
                return fail("vào Flow thì bị chuyển sang trang đăng nhập (" + b().current_url() + "). " +
                            login_again_advice());
            }
            return ok("vào Flow không bị chuyển sang trang đăng nhập.");
        });

        browser_check(C_ENTRY, {C_SIGNED_IN}, [&] {
            if (!page().has(flow::Role::EntryLink)) {
                return ok("trang này không có liên kết vào; Flow mở ở " + b().current_url() + ". " +
                          flow::page_in_use_text(page()));
            }
            if (!entry_error_.empty()) {
                return fail(entry_error_ + " " + flow::role_info(flow::Role::EntryLink).name + ": " +
                            role_missing(flow::Role::EntryLink, page()));
            }
            return ok(flow::candidate_text(entry_candidate_, page().candidates(flow::Role::EntryLink).size()) +
                      ", Flow mở " + (entry_new_tab_ ? "trong tab mới" : "trong tab hiện tại") + " (" +
                      b().current_url() + "). " + flow::page_in_use_text(page()));
        });

        browser_check(C_CHANGELOG, {C_ENTRY}, [&] {
            const std::size_t mark = log_.mark();
            const auto& popup_key = flow::role_info(flow::Role::ChangelogPopup).key;
            const auto& close_key = flow::role_info(flow::Role::ChangelogClose).key;
            if (flow::dismiss_flow_changelog_if_present(b(), page(), log_, who_)) {
                const auto lines = log_.since(mark);
                const std::string said = lines.empty() ? "" : lines.back();
                const bool fallback = text::contains(said, "fallback");
                if (const auto still = flow::modal_dialog_over_page(b(), page())) {
                    return fail("đã đóng một popup nhưng một hộp thoại khác vẫn che trang ('" + *still + "'). " +
                                MAY_HAVE_CHANGED + "; sửa vai trò '" + popup_key + "' và '" + close_key +
                                "' trong flow-site.json.");
                }
                return ok(fallback ? "đã đóng bằng nút cuối của popup (không có nút quen)." : "đã đóng.");
            }
            for (const auto& c : page().candidates(flow::Role::ChangelogPopup)) {
                if (!b().find_all(flow::by_of(c)).empty()) {
                    return fail("popup changelog hiện ra nhưng không có nút nào để đóng. " +
                                std::string(MAY_HAVE_CHANGED) + "; sửa vai trò '" + close_key +
                                "' trong flow-site.json.");
                }
            }
            // A dialog none of the popup's candidates knows still takes
            // every click a send makes: it is named, never "no popup".
            if (const auto cover = flow::modal_dialog_over_page(b(), page())) {
                return fail("một hộp thoại đang che trang ('" + *cover + "') nhưng không mẫu nào của vai trò '" +
                            popup_key + "' khớp. " + MAY_HAVE_CHANGED + "; sửa vai trò '" + popup_key + "' và '" +
                            close_key + "' trong flow-site.json.");
            }
            return ok("không có popup.");
        });

        browser_check(C_PROJECT, {C_ENTRY}, [&] {
            // As the first prompt does: up to 8 rounds over the new-project
            // candidates; a page without one may already be a project.
            if (const auto clicked = flow::click_new_project(b(), page(), 8)) {
                flow::dismiss_flow_changelog_if_present(b(), page(), log_, who_);
                return ok(std::string(flow::role_info(flow::Role::NewProject).name) + " " + clicked->text() +
                          ": đã mở một dự án trống (không tốn lượt).");
            }
            if (stop_.load() == 0) {
                for (const auto& c : page().candidates(flow::Role::PromptBox)) {
                    if (!b().find_all(flow::by_of(c)).empty()) {
                        return ok("không có nút Dự án mới; trang đang mở sẵn một dự án.");
                    }
                }
            }
            return fail(std::string(flow::role_info(flow::Role::NewProject).name) + ": " +
                        role_missing(flow::Role::NewProject, page()) + " Cũng không có dự án nào đang mở.");
        });

        const std::string prompt_box = flow::role_info(flow::Role::PromptBox).name;
        browser_check(prompt_box, {C_PROJECT}, [&] {
            flow::RoleMatch box;
            try {
                box = flow::find_prompt_box(b(), page());
            } catch (const flow::RoleNotFound&) {
                return fail(role_missing(flow::Role::PromptBox, page()));
            }
            const std::string placeholder = b().attribute(box.element, "placeholder").value_or("");
            return ok(box.text() + (placeholder.empty() ? "." : " ('" + placeholder + "')."));
        });

        browser_check(flow::role_info(flow::Role::Create).name, {C_PROJECT}, [&] {
            // Looked for, never pressed: it is disabled while the box is empty anyway.
            const auto create = flow::find_create(b(), page(), 2);
            if (!create) return fail(role_missing(flow::Role::Create, page()));
            const bool on = b().is_enabled(create->element);
            return ok(create->text() + (on ? "." : " (đang tắt vì ô prompt trống; không bấm)."));
        });

        browser_check(C_SETTINGS, {C_PROJECT}, [&] {
            const auto opened = flow::open_settings_panel(b(), page());
            if (!opened) {
                return fail(std::string(flow::role_info(flow::Role::SettingsButton).name) + ": " +
                            role_missing(flow::Role::SettingsButton, page()) +
                            " Lô sẽ giữ cài đặt sẵn có của Flow (số video mỗi prompt, tỷ lệ, mô hình).");
            }
            if (!dialog_open(std::chrono::seconds(3))) {
                return fail(opened->text() + " đã bấm nhưng " + flow::role_info(flow::Role::SettingsDialog).name +
                            ": " + role_missing(flow::Role::SettingsDialog, page()));
            }
            return ok(opened->text() + ", đã mở hộp cài đặt.");
        });

        // Each setting a send makes, made the way it makes it and read back
        // (none of it costs credits); the page's kind decides how.
        flow::SendSettings wanted;
        wanted.aspect = resolve_aspect_text(o_.aspect_entry.empty() ? DEFAULT_ASPECT_ENTRY : o_.aspect_entry);
        wanted.model = resolve_model_text(o_.model_entry.empty() ? DEFAULT_MODEL_ENTRY : o_.model_entry);
        // The trials call into the panel: it lives as long as they run.
        const auto panel = flow::interactions_for(page_ptr_).settings;
        for (auto& trial : panel->trials(wanted)) {
            browser_check(trial.name, {C_SETTINGS}, [&] {
                try {
                    return ok(trial.run(b()));
                } catch (const flow::SettingNotOffered& e) {
                    return fail(e.what());
                } catch (const flow::SettingNotMade& e) {
                    return fail(std::string(e.what()) + " " + MAY_HAVE_CHANGED + ".");
                }
            });
        }
    }

    bool dialog_open(std::chrono::milliseconds wait) {
        for (const auto& c : page().candidates(flow::Role::SettingsDialog)) {
            try {
                wd::wait_present(b(), flow::by_of(c), wait);
                return true;
            } catch (const std::exception&) {
            }
        }
        return false;
    }

    const CliOptions& o_;
    const std::atomic<int>& stop_;
    std::string who_;
    fs::path profile_;
    flow::FlowSite site_;
    // The description of the page the browser reached (the one in force
    // until then).
    std::shared_ptr<const flow::PageDescription> page_ptr_;
    const flow::PageDescription& page() const { return *page_ptr_; }
    CheckList checks_;
    KeptLog log_;
    std::vector<std::string> start_needs_;
    std::mutex driver_mu_;
    std::shared_ptr<wd::Browser> driver_;
    std::size_t entry_candidate_ = 0;
    std::string entry_error_;
    bool entry_new_tab_ = false;
};

}  // namespace

int doctor_command(const CliOptions& o, const std::atomic<int>& stop_signal) {
    const auto site = site_or_report(o);
    if (!site) return EXIT_SETUP;
    Doctor d(o, *site, stop_signal);
    return d.run();
}

}  // namespace clipmill::cli
