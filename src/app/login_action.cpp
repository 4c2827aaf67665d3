// The sign-in actions: "Đăng nhập" opens a visible browser on the profile of
// the account list's current row (asking first when it exists already), on Flow, with a watcher that enters
// Flow and reports once Flow's page is reached past Google's sign-in; "+ Thêm
// tài khoản" names a new account profile first.
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/account_list.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "flow/browser_start.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::app {

namespace {

std::string tag(const std::string& name) { return "[" + name + "] "; }

}  // namespace

void UCLoginApp::manual_login() { login_profile(accounts ? accounts->selected() : std::string(PROFILE_NAME)); }

void UCLoginApp::login_profile(const std::string& name) {
    const fs::path profile = profile_dir_for(name);
    std::error_code ec;
    // The folder alone says nothing of the sign-in it holds: Google's
    // session may have expired, or the first sign-in been left half done.
    if (fs::exists(fs::symlink_status(profile, ec)) &&
        !dialogs_->ask_yes_no(root, "Đăng nhập lại", "Profile " + name + " đã có. Mở trình duyệt để đăng nhập lại?")) {
        return;
    }
    // The sign-in opens the Flow the runs will use.
    if (!apply_flow_address()) return;
    std::optional<std::string> proxy;
    if (std::string p = text::trim(proxy_var); !p.empty()) proxy = std::move(p);
    const bool use_gpu = use_gpu_var;
    // The profile is held before the starter exists, so a second press
    // cannot start a second browser on the same folder, and the buttons wait
    // while the browser starts.
    auto hold = std::make_shared<runs::Holdings::Hold>(holdings().begin(runs::Use::SignIn));
    if (!holdings().take_profile_for_sign_in(*hold, name)) {
        logger->log(tag(name) + "Profile đang được dùng; chờ xong rồi đăng nhập.");
        return;
    }
    std::thread([this, name, proxy, use_gpu, hold] { login_starter(name, proxy, use_gpu, hold); }).detach();
}

void UCLoginApp::add_account() {
    const auto answer =
        dialogs_->ask_text(root, "Thêm tài khoản", "Tên tài khoản (chữ cái không dấu, chữ số, '-' hoặc '_'):");
    if (!answer) return;
    const std::string name = text::trim(*answer);
    if (name.empty()) return;
    if (!valid_profile_name(name)) {
        // A Windows device name passes the letter rule: the reason is its own.
        dialogs_->error(root, "Tên không hợp lệ",
                        "Tên \"" + name + "\" không dùng được.\n" +
                            (is_windows_device_name(name)
                                 ? std::string("Windows dành tên này cho một thiết bị (như CON, NUL, COM1); hãy chọn tên khác.")
                                 : std::string("Chỉ dùng chữ cái không dấu, chữ số, '-' và '_' (tối đa 64 ký tự).")));
        return;
    }
    if (accounts) {
        accounts->add(name);
        // Listed checked: one more account the credit cap allows for.
        update_plan_line();
    }
    login_profile(name);
}

void UCLoginApp::login_starter(const std::string& name, const std::optional<std::string>& proxy, bool use_gpu,
                               SharedHold hold) {
    try {
        // The sign-in browser is always visible: the user signs in by hand.
        std::shared_ptr<webdriver::Browser> browser = start_browser_(profile_dir_for(name), proxy, false, use_gpu);
        add_driver(browser);
        // Kept so that a run on this profile can close it first.
        if (!holdings().keep_sign_in_browser(*hold, browser)) {
            browser->quit();
            return;
        }
        // Chrome has made the profile folder by now.
        ui([this] {
            if (accounts) accounts->refresh();
        });
        logger->log(tag(name) + "Mở trình duyệt để đăng nhập…");
        try {
            flow::open_flow_for_sign_in(*browser, site(), *logger, name);
        } catch (const flow::FlowUnreachable& e) {
            // Nothing to sign in to: the browser would only show an error
            // page until the time limit, holding the profile all along.
            logger->log(tag(name) + e.what());
            const std::string text = e.what();
            ui([this, text] { dialogs_->error(root, "Lỗi", text); });
            try {
                browser->quit();
            } catch (...) {
            }
            hold->release();
            return;
        }
        std::thread([this, name, browser, hold] { login_watcher(name, browser, hold); }).detach();
    } catch (const std::exception& e) {
        logger->log(tag(name) + "Lỗi khởi tạo Login: " + e.what());
        const std::string text = std::string("Không thể mở trình duyệt đăng nhập:\n") + e.what();
        ui([this, text] { dialogs_->error(root, "Lỗi", text); });
    } catch (...) {
        logger->log(tag(name) + "Lỗi khởi tạo Login: lỗi không rõ");
    }
}

void UCLoginApp::login_watcher(const std::string& name, const std::shared_ptr<webdriver::Browser>& browser,
                               SharedHold hold) {
    try {
        flow::wait_until_signed_in(*browser, site(), *logger, name, std::chrono::seconds(TIMEOUT_LOGIN));
        logger->log(tag(name) + "Hoàn tất đăng nhập. Bấm 'Bắt đầu tạo'.");
    } catch (const std::exception& e) {
        logger->log(tag(name) + "Lỗi chờ đăng nhập: " + e.what());
    } catch (...) {
        logger->log(tag(name) + "Lỗi chờ đăng nhập: lỗi không rõ");
    }
    // Signed in, timed out or closed by the user: the browser is of no more
    // use, and while it is not quit it keeps the profile from every other run
    // (the command line's too). The sign-in is kept in the profile folder.
    try {
        browser->quit();
    } catch (...) {
    }
    hold->release();
}

}  // namespace clipmill::app
