// The sign-in action of the "Đăng nhập" button: a visible browser on the
// profile folder, opened on Flow, and a watcher that reports when the user
// has left Google's sign-in pages.
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "flow/browser_start.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::app {

namespace {

std::string tag() { return std::string("[") + PROFILE_NAME + "] "; }

}  // namespace

void UCLoginApp::manual_login() {
    const fs::path profile = profile_dir();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(profile, ec))) {
        dialogs_->info(root, "Thông báo",
                       std::string("Profile ") + PROFILE_NAME + " đã tồn tại, không cần đăng nhập lại.");
        return;
    }
    std::optional<std::string> proxy;
    if (std::string p = text::trim(proxy_var); !p.empty()) proxy = std::move(p);
    const bool use_gpu = use_gpu_var;
    // Busy before the starter exists, so a second press cannot start a second
    // browser on the same folder in the moment before the starter runs.
    set_busy(true);
    try {
        std::thread([this, profile, proxy, use_gpu] { login_starter(profile, proxy, use_gpu); }).detach();
    } catch (...) {
        set_busy(false);
        throw;
    }
}

void UCLoginApp::login_starter(const fs::path& profile, const std::optional<std::string>& proxy, bool use_gpu) {
    try {
        ui([this] { set_busy(true); });
        // The sign-in browser is always visible: the user signs in by hand.
        std::shared_ptr<webdriver::Browser> browser = start_browser_(profile, proxy, false, use_gpu);
        add_driver(browser);
        // Kept so that a run can close it first: it holds the profile.
        keep_login_browser(browser);
        logger->log(tag() + "Mở trình duyệt để đăng nhập…");
        try {
            browser->navigate(site().about_url());
        } catch (const std::exception& e) {
            logger->log(tag() + "Lỗi điều hướng: " + e.what());
        }
        std::thread([this, browser] { login_watcher(browser); }).detach();
    } catch (const std::exception& e) {
        logger->log(tag() + "Lỗi khởi tạo Login: " + e.what());
        const std::string text = std::string("Không thể mở trình duyệt đăng nhập:\n") + e.what();
        ui([this, text] { dialogs_->error(root, "Lỗi", text); });
    } catch (...) {
        logger->log(tag() + "Lỗi khởi tạo Login: lỗi không rõ");
    }
    ui([this] { set_busy(false); });
}

void UCLoginApp::login_watcher(const std::shared_ptr<webdriver::Browser>& browser) {
    try {
        flow::wait_until_signed_in(*browser, site(), std::chrono::seconds(TIMEOUT_LOGIN));
        logger->log(tag() + "Hoàn tất đăng nhập. Bấm 'Bắt đầu tạo'.");
    } catch (const std::exception& e) {
        logger->log(tag() + "Lỗi chờ đăng nhập: " + e.what());
    } catch (...) {
        logger->log(tag() + "Lỗi chờ đăng nhập: lỗi không rõ");
    }
}

}  // namespace clipmill::app
