// The run actions of the window: the batch run of "Bắt đầu tạo" and the
// regeneration of one row, each on a background thread of its own.
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/logger.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "app/window_run_host.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "prompts/prompt_item.hpp"
#include "runs/batch_run.hpp"
#include "runs/regeneration.hpp"

namespace clipmill::app {

namespace {

bool profile_exists() {
    std::error_code ec;
    return std::filesystem::exists(profile_dir(), ec);
}

}  // namespace

runs::RunSettings UCLoginApp::capture_run_settings() const {
    runs::RunSettings s;
    s.profile_dir = profile_dir();
    s.model_choice = resolve_model_choice();
    s.aspect_choice = resolve_aspect_choice();
    s.headless = run_hidden_var;
    s.use_gpu = use_gpu_var;
    return s;
}

void UCLoginApp::start_generation() {
    if (is_running) return;
    if (prompts.empty()) {
        const std::string quick = text::trim(prompt_var);
        if (quick.empty()) {
            dialogs_->error(root, "Thiếu prompt", "Hãy nhập prompt hoặc chọn file.");
            return;
        }
        prompts.replace_all({PromptItem{1, quick, target_path_for_index(1, ".mp4")}});
        current_page = 1;
        render_page();
    }
    if (!profile_exists()) {
        dialogs_->error(root, "Thiếu bước", "Chưa có profile. Bấm 'Đăng nhập' trước.");
        return;
    }
    const runs::RunSettings settings = capture_run_settings();
    is_running = true;
    set_busy(true);
    try {
        start_run_thread([this, settings] { runs::bootstrap(*run_host_, settings, start_browser_); });
    } catch (...) {
        // No thread will ever clear them.
        is_running = false;
        set_busy(false);
        throw;
    }
    logger->log("Đang khởi tạo…");
}

void UCLoginApp::regenerate_single(int idx, const std::string& text) {
    if (!profile_exists()) {
        dialogs_->error(root, "Chưa đăng nhập", "Hãy đăng nhập trước khi tạo lại.");
        return;
    }
    const runs::RunSettings settings = capture_run_settings();
    start_run_thread(
        [this, idx, text, settings] { runs::run_regeneration(*run_host_, idx, text, settings, start_browser_); });
}

void UCLoginApp::start_run_thread(std::function<void()> work) {
    std::shared_ptr<Quittable> login;
    std::shared_future<void> login_closed;
    auto closing = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(drivers_mutex);
        login = std::exchange(login_browser_, nullptr);
        if (login) login_closed_ = closing->get_future().share();
        login_closed = login_closed_;
    }
    try {
        std::thread([this, login, login_closed, closing, work = std::move(work)] {
            if (login) {
                // Chrome lets one browser at a time use a profile; the sign-in
                // it holds is kept in the profile folder.
                logger->log(std::string("[") + PROFILE_NAME + "] Đóng trình duyệt đăng nhập để bắt đầu.");
                try {
                    login->quit();
                } catch (...) {
                }
                closing->set_value();
            } else if (login_closed.valid()) {
                // Another run is closing it right now.
                login_closed.wait();
            }
            work();
        }).detach();
    } catch (...) {
        if (login) {
            keep_login_browser(login);
            closing->set_value();
        }
        throw;
    }
}

}  // namespace clipmill::app
