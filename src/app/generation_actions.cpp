// The run actions of the window: the batch run of "Bắt đầu tạo" and the
// regeneration of one row, each on a background thread of its own.
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/account_list.hpp"
#include "app/logger.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "app/window_run_host.hpp"
#include "core/paths.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "prompts/prompt_item.hpp"
#include "runs/batch_run.hpp"
#include "runs/regeneration.hpp"

namespace clipmill::app {

namespace {

bool profile_exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(profile_dir_for(name), ec);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

runs::RunSettings UCLoginApp::capture_run_settings() const {
    runs::RunSettings s;
    s.profile_dir = profile_dir();
    if (accounts) s.profiles = accounts->checked();
    s.model_choice = resolve_model_choice();
    s.aspect_choice = resolve_aspect_choice();
    s.headless = run_hidden_var;
    s.use_gpu = use_gpu_var;
    return s;
}

void UCLoginApp::start_generation() {
    if (is_running) return;
    // Without a file the box is read at every start: what it holds now is
    // the prompt, not what it held the first time.
    if (prompts.empty() || list_from_quick_prompt_) {
        const std::string quick = text::trim(prompt_var);
        if (quick.empty()) {
            dialogs_->error(root, "Thiếu prompt", "Hãy nhập prompt hoặc chọn file.");
            return;
        }
        prompts.replace_all({PromptItem{1, quick, target_path_for_index(1, ".mp4")}});
        list_from_quick_prompt_ = true;
        loaded_file_.reset();
        if (row_status) row_status->forget_all();
        current_page = 1;
        render_page();
    }
    runs::RunSettings settings = capture_run_settings();
    if (settings.profiles.empty()) {
        dialogs_->error(root, "Thiếu bước", "Hãy đánh dấu ít nhất một tài khoản trong danh sách 'Tài khoản'.");
        return;
    }
    std::vector<std::string> missing;
    for (const auto& name : settings.profiles) {
        if (!profile_exists(name)) missing.push_back(name);
    }
    if (!missing.empty()) {
        // The default account alone keeps the short message of a first start.
        const bool only_default = settings.profiles.size() == 1 && settings.profiles.front() == PROFILE_NAME;
        dialogs_->error(root, "Thiếu bước",
                        only_default ? std::string("Chưa có profile. Bấm 'Đăng nhập' trước.")
                                     : "Chưa có profile: " + joined(missing) +
                                           ". Chọn tài khoản rồi bấm 'Đăng nhập' trước.");
        return;
    }
    // Made here, on the UI thread, so that a row's regeneration pressed from
    // now on joins this batch instead of starting a browser on its profile.
    auto batch = std::make_shared<runs::BatchRun>(*run_host_, settings, start_browser_);
    auto ended = std::make_shared<std::promise<void>>();
    batch_slots_ = MAX_INFLIGHT * static_cast<int>(settings.profiles.size());
    {
        std::lock_guard hold(batch_mutex_);
        running_batch_ = batch;
        batch_ended_ = ended->get_future().share();
    }
    is_running = true;
    set_busy(true);
    try {
        start_run_thread([this, batch, ended] {
            batch->run();
            {
                std::lock_guard hold(batch_mutex_);
                if (running_batch_ == batch) running_batch_.reset();
            }
            // The batch's browsers are quit by now.
            ended->set_value();
        });
    } catch (...) {
        // No thread will ever clear them.
        {
            std::lock_guard hold(batch_mutex_);
            running_batch_.reset();
        }
        ended->set_value();
        is_running = false;
        set_busy(false);
        throw;
    }
    logger->log("Đang khởi tạo…");
}

std::shared_ptr<runs::BatchRun> UCLoginApp::running_batch() const {
    std::lock_guard hold(batch_mutex_);
    return running_batch_;
}

void UCLoginApp::regenerate_single(int idx, const std::string& text) {
    // The batch's own browsers make it: a browser of its own would find the
    // batch's profile in use.
    std::shared_future<void> batch_ended;
    {
        std::lock_guard hold(batch_mutex_);
        batch_ended = batch_ended_;
    }
    if (const auto batch = running_batch(); batch && batch->request_regeneration(idx, text)) return;
    runs::RunSettings settings = capture_run_settings();
    // A regeneration of its own runs on the first checked account.
    std::string name = settings.profiles.empty() ? std::string(PROFILE_NAME) : settings.profiles.front();
    if (!profile_exists(name)) {
        dialogs_->error(root, "Chưa đăng nhập", "Hãy đăng nhập trước khi tạo lại.");
        return;
    }
    settings.profile_dir = profile_dir_for(name);
    settings.profiles = {name};
    start_run_thread([this, idx, text, settings, batch_ended] {
        // A batch that refused it is ending: its browsers let go of the
        // profile before this one starts.
        if (batch_ended.valid()) batch_ended.wait();
        runs::run_regeneration(*run_host_, idx, text, settings, start_browser_);
    });
}

void UCLoginApp::start_run_thread(std::function<void()> work) {
    std::vector<LoginBrowser> logins;
    std::shared_future<void> login_closed;
    auto closing = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(drivers_mutex);
        logins = std::exchange(login_browsers_, {});
        if (!logins.empty()) login_closed_ = closing->get_future().share();
        login_closed = login_closed_;
    }
    try {
        std::thread([this, logins, login_closed, closing, work = std::move(work)] {
            if (!logins.empty()) {
                // Chrome lets one browser at a time use a profile; the sign-in
                // it holds is kept in the profile folder.
                for (const auto& login : logins) {
                    logger->log("[" + login.profile + "] Đóng trình duyệt đăng nhập để bắt đầu.");
                    try {
                        if (login.browser) login.browser->quit();
                    } catch (...) {
                    }
                }
                closing->set_value();
            } else if (login_closed.valid()) {
                // Another run is closing it right now.
                login_closed.wait();
            }
            work();
        }).detach();
    } catch (...) {
        if (!logins.empty()) {
            {
                std::lock_guard lock(drivers_mutex);
                login_browsers_.insert(login_browsers_.end(), logins.begin(), logins.end());
            }
            closing->set_value();
        }
        throw;
    }
}

}  // namespace clipmill::app
