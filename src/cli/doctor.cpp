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
#include "flow/browser_start.hpp"
#include "flow/flow_pages.hpp"
#include "flow/flow_site.hpp"
#include "flow/settings_dialog.hpp"
#include "flow/xpath.hpp"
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
    record({name, o.ok ? CheckState::Passed : CheckState::Failed, o.detail});
    return o.ok;
}

bool CheckList::passed(const std::string& name) const {
    for (const auto& r : results_) {
        if (r.name == name) return r.state == CheckState::Passed;
    }
    return false;
}

bool CheckList::all_passed() const {
    for (const auto& r : results_) {
        if (r.state != CheckState::Passed) return false;
    }
    return !results_.empty();
}

void CheckList::record(CheckResult r) {
    out_ << check_line(r) << std::endl;
    results_.push_back(std::move(r));
}

namespace {

// The check names, as printed and as named by the checks that need them.
constexpr const char* C_CHROME = "Chrome";
constexpr const char* C_DRIVER = "chromedriver";
constexpr const char* C_FFMPEG = "ffmpeg";
constexpr const char* C_PROFILE = "Profile";
constexpr const char* C_START = "Mở Chrome";
constexpr const char* C_SIGNED_IN = "Đăng nhập";
constexpr const char* C_ENTRY = "Vào Flow";
constexpr const char* C_CHANGELOG = "Popup changelog";
constexpr const char* C_PROJECT = "Dự án";
constexpr const char* C_PROMPT_BOX = "Ô prompt";
constexpr const char* C_CREATE = "Nút Tạo";
constexpr const char* C_SETTINGS = "Cài đặt";
constexpr const char* C_OUTPUTS = "Số đầu ra";
constexpr const char* C_ASPECT = "Tỷ lệ khung hình";
constexpr const char* C_MODEL = "Mô hình";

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

// Locators of page parts that the run reaches only through operations that
// also click or type (the new-project step of the first prompt, Create, a
// settings combobox). They are the run's own locators, written out again so
// the check can look without acting.
constexpr const char* NEW_PROJECT_XPATHS[] = {
    "//button[contains(normalize-space(),'Dự án mới')]",
    "//button[.//span[normalize-space()='New project'] or normalize-space()='New project']",
};
struct CreateLocator {
    const char* xpath;
    const char* shown_as;
};
constexpr CreateLocator CREATE_XPATHS[] = {
    {"//button[.//span[normalize-space()='Tạo'] or normalize-space()='Tạo']", "'Tạo'"},
    {"//button[.//span[normalize-space()='Create'] or normalize-space()='Create']", "'Create'"},
    {"//button[.//i[normalize-space()='arrow_forward']]", "biểu tượng arrow_forward"},
};
constexpr const char* CHANGELOG_XPATH = "//div[@role='dialog' and (.//iframe[contains(@src,'/flow/changelogs/')])]";
constexpr const char* DIALOG_COMBOBOX_XPATH = "//div[@role='dialog']//button[@role='combobox']";

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "'" : ", '") + s + "'";
    return out;
}

bool present_within(wd::Browser& b, const std::string& xpath, std::chrono::milliseconds wait) {
    try {
        wd::wait_present(b, wd::By::xpath(xpath), wait);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void press_escape_quietly(wd::Browser& b) {
    try {
        b.press_escape();
    } catch (...) {
    }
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
    Doctor(const CliOptions& o, const std::atomic<int>& stop_signal)
        : o_(o),
          stop_(stop_signal),
          who_(o.profile_name.empty() ? PROFILE_NAME : o.profile_name),
          profile_(profile_dir().parent_path() / who_),
          checks_(std::cout) {
        if (o.flow_url) site_.base_url = *o.flow_url;
    }

    ~Doctor() {
        if (driver_) {
            try {
                driver_->quit();
            } catch (...) {
            }
        }
    }

    int run() {
        std::cout << "Kiểm tra trước khi chạy (profile " << who_ << ", " << site_.base_url << ")" << std::endl;
        machine_checks();
        browser_checks();
        if (const int sig = stop_.load()) return 128 + sig;
        return checks_.all_passed() ? 0 : 1;
    }

private:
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
        checks_.run(C_FFMPEG, {}, [&] {
            const auto program = media::find_ffmpeg();
            if (!program) return fail("không tìm thấy ffmpeg. Đặt ffmpeg.exe cạnh chương trình hoặc cài ffmpeg vào PATH "
                                      "(chỉ cần khi ghép video).");
            const std::string where = fs::path(*program).has_parent_path() ? *program : which(*program).value_or(*program);
            const std::string version = ffmpeg_version(*program);
            if (version.empty()) return fail(where + " không chạy được hoặc không phải ffmpeg. Cài lại ffmpeg.");
            return ok(where + " (" + version + ")");
        });
        checks_.run(C_PROFILE, {}, [&] {
            std::error_code ec;
            const std::string shown = "uc_profiles/" + who_;
            if (!fs::is_directory(profile_, ec)) {
                return fail("chưa có " + shown + ". Chạy 'clipmill-cli login' (hoặc bấm 'Đăng nhập' trong cửa sổ) "
                            "để đăng nhập một lần.");
            }
            return ok(shown);
        });
        start_needs_ = start_needs;
    }

    // A browser check: on failure the page is saved (screenshot, HTML, error
    // digest) and the saved names are printed under the check's line.
    bool browser_check(const std::string& name, const std::vector<std::string>& needs,
                       const std::function<CheckList::Outcome()>& check) {
        if (stop_.load() != 0) return false;
        const bool passed = checks_.run(name, needs, check);
        if (!passed && checks_.results().back().state == CheckState::Failed && driver_) {
            const std::size_t mark = log_.mark();
            try {
                diagnostics::dump_artifacts(driver_.get(), log_, who_, "doctor");
            } catch (const std::exception& e) {
                std::cout << "  Không lưu được artifacts: " << e.what() << std::endl;
            }
            for (const auto& line : log_.since(mark)) std::cout << "  " << line << std::endl;
        }
        return passed;
    }

    void browser_checks() {
        browser_check(C_START, start_needs_, [&] {
            try {
                driver_ = flow::make_uc_driver(profile_, std::nullopt, o_.headless, o_.use_gpu, &log_, who_);
            } catch (const std::exception& e) {
                return fail(std::string(e.what()) + " Đóng Chrome đang dùng profile này, hoặc kiểm tra Chrome và "
                                                    "chromedriver.");
            }
            return ok(std::string("Chrome đã mở trên profile ") + who_ + (o_.headless ? " (ẩn)." : "."));
        });

        browser_check(C_SIGNED_IN, {C_START}, [&] {
            driver_->navigate(site_.about_url());
            try {
                flow::wait_until_signed_in(*driver_, site_, 2s, 200ms);
            } catch (const wd::TimeoutError&) {
                return fail("trang Flow chuyển sang trang đăng nhập (" + driver_->current_url() +
                            "). Chạy 'clipmill-cli login' để đăng nhập lại.");
            }
            const std::string body = driver_->execute("return document.body ? document.body.innerText : '';")
                                         .get<std::string>();
            if (text::contains(text::to_lower(body), "unusual traffic") ||
                text::contains(body, "lưu lượng truy cập bất thường")) {
                return fail("Flow báo lưu lượng truy cập bất thường: tài khoản đang bị chặn tạm thời. Đợi một lúc "
                            "hoặc dùng profile khác.");
            }
            return ok("trang Flow mở được, không bị chuyển sang trang đăng nhập.");
        });

        browser_check(C_ENTRY, {C_SIGNED_IN}, [&] {
            const std::size_t mark = log_.mark();
            flow::click_create_with_flow(*driver_, log_, who_);
            bool new_tab = false;
            for (const auto& line : log_.since(mark)) new_tab = new_tab || text::contains(line, "Đã chuyển tab Flow.");
            return ok(std::string("đã bấm 'Create with Flow', Flow mở ") + (new_tab ? "trong tab mới" : "trong tab hiện tại") +
                      " (" + driver_->current_url() + ").");
        });

        browser_check(C_CHANGELOG, {C_ENTRY}, [&] {
            const std::size_t mark = log_.mark();
            if (flow::dismiss_flow_changelog_if_present(*driver_, log_, who_)) {
                const auto lines = log_.since(mark);
                const std::string said = lines.empty() ? "" : lines.back();
                const bool fallback = text::contains(said, "fallback");
                return ok(fallback ? "đã đóng bằng nút cuối của popup (không có nút quen)." : "đã đóng.");
            }
            if (!driver_->find_all(wd::By::xpath(CHANGELOG_XPATH)).empty()) {
                return fail("popup changelog hiện ra nhưng không có nút nào để đóng. Trang Flow có thể đã đổi.");
            }
            return ok("không có popup.");
        });

        browser_check(C_PROJECT, {C_ENTRY}, [&] {
            // As the first prompt does: up to 8 rounds over the new-project
            // buttons; a page without one may already be a project.
            for (int pass = 0; pass < 8 && stop_.load() == 0; ++pass) {
                for (const char* xp : NEW_PROJECT_XPATHS) {
                    try {
                        const auto button = wd::wait_clickable(*driver_, wd::By::xpath(xp), 1s);
                        wd::script_click(*driver_, button);
                        flow::dismiss_flow_changelog_if_present(*driver_, log_, who_);
                        return ok("đã bấm 'Dự án mới' (một dự án trống, không tốn lượt).");
                    } catch (const std::exception&) {
                    }
                }
                std::this_thread::sleep_for(150ms);
            }
            if (!driver_->find_all(wd::By::xpath("//textarea")).empty()) {
                return ok("không có nút 'Dự án mới'; trang đang mở sẵn một dự án.");
            }
            return fail("không thấy nút 'Dự án mới' / 'New project' và không có dự án nào đang mở. Trang Flow có "
                        "thể đã đổi.");
        });

        browser_check(C_PROMPT_BOX, {C_PROJECT}, [&] {
            wd::Element box;
            try {
                box = flow::find_textarea(*driver_);
            } catch (const std::exception&) {
                return fail("không tìm thấy ô nhập prompt. Trang Flow có thể đã đổi.");
            }
            const std::string placeholder = driver_->attribute(box, "placeholder").value_or("");
            return ok(placeholder.empty() ? "tìm thấy." : "tìm thấy ('" + placeholder + "').");
        });

        browser_check(C_CREATE, {C_PROJECT}, [&] {
            // Looked for, never pressed: it is disabled while the box is empty anyway.
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto& loc : CREATE_XPATHS) {
                    try {
                        const auto button = wd::wait_present(*driver_, wd::By::xpath(loc.xpath), 1s);
                        const bool on = driver_->is_enabled(button);
                        return ok(std::string("tìm thấy ") + loc.shown_as +
                                  (on ? "." : " (đang tắt vì ô prompt trống; không bấm)."));
                    } catch (const std::exception&) {
                    }
                }
            }
            return fail("không tìm thấy nút 'Tạo' / 'Create'. Trang Flow có thể đã đổi.");
        });

        browser_check(C_SETTINGS, {C_PROJECT}, [&] {
            if (!flow::open_settings_panel(*driver_)) {
                return fail("không thấy nút 'Cài đặt' / 'Settings'. Trang Flow có thể đã đổi; lô sẽ giữ cài đặt "
                            "sẵn có của Flow (số video mỗi prompt, tỷ lệ, mô hình).");
            }
            if (!present_within(*driver_, DIALOG_COMBOBOX_XPATH, 3s)) {
                return fail("đã bấm 'Cài đặt' nhưng hộp cài đặt không hiện. Trang Flow có thể đã đổi.");
            }
            return ok("đã mở hộp cài đặt.");
        });

        const auto aspect = resolve_aspect_text(o_.aspect_entry.empty() ? DEFAULT_ASPECT_ENTRY : o_.aspect_entry);
        const auto model = resolve_model_text(o_.model_entry.empty() ? DEFAULT_MODEL_ENTRY : o_.model_entry);
        pick_check(C_OUTPUTS, flow::OUTPUTS_LABELS(), flow::OUTPUTS_OPTIONS());
        if (aspect) pick_check(C_ASPECT, flow::ASPECT_LABELS(), flow::aspect_options_for(*aspect));
        if (model) {
            pick_check(C_MODEL, flow::MODEL_LABELS(), {*model});
        } else {
            // The run keeps Flow's own model and never opens this list; its
            // presence still tells that the dialog is the one we know.
            browser_check(C_MODEL, {C_SETTINGS}, [&] {
                const bool found = in_dialog([&] {
                    for (const auto& label : flow::MODEL_LABELS()) {
                        const std::string lit = flow::safe_xpath_literal(label);
                        if (present_within(*driver_,
                                           std::string(DIALOG_COMBOBOX_XPATH) + "[.//span[normalize-space()=" + lit +
                                               "] or .//span[contains(normalize-space(), " + lit + ")]]",
                                           1s)) {
                            return true;
                        }
                    }
                    return false;
                });
                if (!found) return fail("không thấy danh sách " + joined(flow::MODEL_LABELS()) +
                                        " trong hộp cài đặt. Trang Flow có thể đã đổi.");
                return ok("tìm thấy danh sách; lô giữ mô hình mặc định của Flow.");
            });
        }
    }

    // Runs `look` with the settings dialog open (opening it when it is not),
    // then closes it with Escape, as each setting of the run does.
    template <typename Look>
    bool in_dialog(Look look) {
        if (driver_->find_all(wd::By::xpath(DIALOG_COMBOBOX_XPATH)).empty()) flow::open_settings_panel(*driver_);
        bool result = false;
        try {
            result = look();
        } catch (...) {
            press_escape_quietly(*driver_);
            throw;
        }
        press_escape_quietly(*driver_);
        std::this_thread::sleep_for(100ms);
        return result;
    }

    // One combobox of the dialog, picked the way the run picks it.
    void pick_check(const std::string& name, const std::vector<std::string>& labels,
                    const std::vector<std::string>& options) {
        browser_check(name, {C_SETTINGS}, [&] {
            const bool picked =
                in_dialog([&] { return flow::select_from_combobox_in_dialog(*driver_, labels, options); });
            if (!picked) {
                return fail("không chọn được " + joined(options) + " trong danh sách " + joined(labels) +
                            ". Trang Flow có thể đã đổi.");
            }
            return ok("chọn được một trong " + joined(options) + ".");
        });
    }

    const CliOptions& o_;
    const std::atomic<int>& stop_;
    std::string who_;
    fs::path profile_;
    flow::FlowSite site_;
    CheckList checks_;
    KeptLog log_;
    std::vector<std::string> start_needs_;
    std::shared_ptr<wd::Browser> driver_;
};

}  // namespace

int doctor_command(const CliOptions& o, const std::atomic<int>& stop_signal) {
    Doctor d(o, stop_signal);
    return d.run();
}

}  // namespace clipmill::cli
