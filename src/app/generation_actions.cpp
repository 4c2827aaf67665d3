// The run actions of the window: the batch run of "Bắt đầu tạo" and the
// regeneration of one row, each on a background thread of its own.
#include <filesystem>
#include <memory>
#include <thread>

#include "app/logger.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "app/window_run_host.hpp"
#include "core/paths.hpp"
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
    std::thread([this, settings] { runs::bootstrap(*run_host_, settings, start_browser_); }).detach();
    logger->log("Đang khởi tạo…");
}

void UCLoginApp::regenerate_single(int idx, const std::string& text) {
    if (!profile_exists()) {
        dialogs_->error(root, "Chưa đăng nhập", "Hãy đăng nhập trước khi tạo lại.");
        return;
    }
    const runs::RunSettings settings = capture_run_settings();
    std::thread([this, idx, text, settings] { runs::run_regeneration(*run_host_, idx, text, settings, start_browser_); })
        .detach();
}

}  // namespace clipmill::app
