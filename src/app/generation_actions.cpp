// The run actions of the window: the batch run of "Bắt đầu tạo" and the
// regeneration of one row, each on a background thread of its own.
#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <QColor>
#include <QLabel>
#include <QPalette>

#include "app/account_list.hpp"
#include "app/logger.hpp"
#include "app/row_status_board.hpp"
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
#include "runs/row_plan.hpp"
#include "runs/sidecar.hpp"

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

// The plan's known credits beyond what the cap allows the batch's accounts
// (each may spend the cap). A batch without accounts is refused before this counts.
long long credits_over_cap(const runs::BatchPlan& plan, const runs::RunSettings& s) {
    return runs::credits_over_cap(plan, s.max_credits, s.profiles.size());
}

}  // namespace

void UCLoginApp::update_plan_line() {
    if (!plan_label) return;
    if (!list_from_file() || prompts.empty()) {
        plan_label->hide();
        return;
    }
    const runs::RunSettings settings = capture_run_settings();
    const runs::BatchPlan plan = runs::plan_batch(prompts.snapshot(), settings, site().pages());
    const std::string line = runs::plan_line(plan);
    const long long over = credits_over_cap(plan, settings);
    plan_label->setText(QString::fromStdString(line));
    // Over the cap, the line warns in the colour of a failure: the batch
    // would stop sending where the cap is reached.
    QPalette pal = plan_label->palette();
    pal.setColor(QPalette::WindowText, QColor(tone_colour(over > 0 ? runs::Tone::Bad : runs::Tone::Neutral)));
    plan_label->setPalette(pal);
    plan_label->setToolTip(QString::fromStdString(
        over > 0 ? line + "\nHơn " + std::to_string(over) + " credit mà giới hạn 'Tối đa credit mỗi tài khoản' cho phép."
                 : line));
    plan_label->show();
}

bool UCLoginApp::plan_fits_cap(const runs::RunSettings& settings) {
    if (!settings.max_credits) return true;
    const runs::BatchPlan plan = runs::plan_batch(prompts.snapshot(), settings, site().pages());
    const long long over = credits_over_cap(plan, settings);
    if (over == 0) return true;
    const bool go = dialogs_->ask_yes_no(root, "Vượt giới hạn credit",
                                         "Kế hoạch của lô: " + runs::plan_line(plan) + ", hơn " + std::to_string(over) +
                                             " credit mà giới hạn cho phép. Vẫn chạy?");
    if (!go && logger) logger->log("Không chạy lô: kế hoạch vượt giới hạn credit.");
    return go;
}

runs::RunSettings UCLoginApp::capture_run_settings() const {
    runs::RunSettings s;
    s.profile_dir = profile_dir();
    if (accounts) s.profiles = accounts->checked();
    s.model_choice = resolve_model_choice();
    s.aspect_choice = resolve_aspect_choice();
    s.headless = run_hidden_var;
    s.use_gpu = use_gpu_var;
    s.download_1080p = download_var == "1080p";
    if (max_credits_var) s.max_credits = *max_credits_var;
    s.duration = duration_var;
    return s;
}

void UCLoginApp::start_generation() { start_batch({}); }

std::vector<int> UCLoginApp::failed_rows() const {
    std::vector<int> out;
    if (!row_status) return out;
    const std::size_t n = prompts.size();
    for (std::size_t i = 1; i <= n; ++i) {
        const auto st = row_status->status_of(static_cast<int>(i));
        if (st && st->state == runs::PromptState::Failed) out.push_back(static_cast<int>(i));
    }
    return out;
}

void UCLoginApp::retry_failed_rows() {
    const auto failed = failed_rows();
    if (failed.empty()) return;
    if (logger) logger->log("Thử lại " + std::to_string(failed.size()) + " dòng lỗi.");
    start_batch(std::set<int>(failed.begin(), failed.end()));
}

void UCLoginApp::start_batch(std::set<int> only) {
    // A regeneration of its own holds a profile and pays for a prompt the
    // batch would send again.
    if (is_running || holdings().running(runs::Use::Regeneration) > 0) return;
    if (!apply_flow_address()) return;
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
        loaded_board_.reset();
        if (row_status) row_status->forget_all();
        current_page = 1;
        render_page();
        update_plan_line();
    }
    runs::RunSettings settings = capture_run_settings();
    settings.only_indexes = std::move(only);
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
    if (!plan_fits_cap(settings)) return;
    // Made here, on the UI thread, so that a row's regeneration pressed from
    // now on joins this batch instead of starting a browser on its profile.
    // It takes the working folder and its profiles at once.
    auto batch = std::make_shared<runs::BatchRun>(*run_host_, settings, start_browser_);
    if (batch->refusal()) {
        dialogs_->error(root, "Lỗi", *batch->refusal());
        return;
    }
    batch_slots_ = MAX_INFLIGHT * static_cast<int>(settings.profiles.size());
    {
        std::lock_guard hold(batch_mutex_);
        running_batch_ = batch;
    }
    is_running = true;
    if (batch_notice) batch_notice->hide();
    // Choices that started a batch are worth keeping should the program not end cleanly.
    remember_choices();
    update_busy();
    try {
        start_run_thread([this, batch] {
            batch->run();
            std::lock_guard hold(batch_mutex_);
            if (running_batch_ == batch) running_batch_.reset();
        });
    } catch (...) {
        // No thread will ever clear them; the batch lets its holdings go with it.
        {
            std::lock_guard hold(batch_mutex_);
            running_batch_.reset();
        }
        is_running = false;
        batch.reset();
        update_busy();
        throw;
    }
    logger->log("Đang khởi tạo…");
}

void UCLoginApp::stop_sending() {
    const auto batch = running_batch();
    if (!batch) return;
    if (!batch->sending_stopped()) {
        batch->stop_sending();
    } else {
        batch->stop_now();
    }
    update_busy();
}

bool UCLoginApp::list_may_change(const char* what) {
    if (!is_running && holdings().running(runs::Use::Regeneration) == 0) return true;
    if (logger) logger->log(std::string("Đang chạy: không ") + what + " cho tới khi chạy xong (hoặc bấm 'Dừng gửi').");
    return false;
}

std::shared_ptr<runs::BatchRun> UCLoginApp::running_batch() const {
    std::lock_guard hold(batch_mutex_);
    return running_batch_;
}

void UCLoginApp::regenerate_single(int idx, const std::string& text) {
    // The row as listed, so that a storyboard row keeps its file name and
    // its own settings; the text is the one asked for.
    const auto listed = prompts.at(idx);
    PromptItem row = listed ? *listed : PromptItem{idx, text, target_path_for_index(idx, ".mp4")};
    row.text = text;
    // A row shown as "Khác prompt": its video is kept for another text (or
    // other settings of the row's own) and would be replaced.
    const std::string& target = row.target;
    if (runs::holds_another_prompts_video(row) && std::filesystem::exists(u8path(target))) {
        if (!dialogs_->ask_yes_no(root, "Khác prompt",
                                  u8string(u8path(target).filename()) + " là video của một prompt khác. Thay thế?"))
            return;
    }
    // The batch's own browsers make it: a browser of its own would find the
    // batch's profile in use.
    if (const auto batch = running_batch();
        batch && batch->request_regeneration(idx, text) != runs::BatchRun::Regeneration::NotTaken)
        return;
    if (!apply_flow_address()) return;
    runs::RegenerationClaim claim = runs::claim_regeneration(*run_host_, idx);
    switch (claim.refusal) {
        case runs::RegenerationClaim::Refusal::InFlight:
            logger->log(claim.text);
            return;
        case runs::RegenerationClaim::Refusal::FolderInUse:
            dialogs_->error(root, "Lỗi", claim.text);
            return;
        case runs::RegenerationClaim::Refusal::None:
            break;
    }
    runs::RunSettings settings = capture_run_settings();
    // A regeneration of its own runs on the first checked account.
    std::string name = settings.profiles.empty() ? std::string(PROFILE_NAME) : settings.profiles.front();
    if (!profile_exists(name)) {
        dialogs_->error(root, "Chưa đăng nhập", "Hãy đăng nhập trước khi tạo lại.");
        return;
    }
    settings.profile_dir = profile_dir_for(name);
    settings.profiles = {name};
    auto hold = std::make_shared<runs::Holdings::Hold>(std::move(claim.hold));
    // A batch that refused it is ending: the regeneration takes the profile
    // once the batch's browsers have let go of it.
    start_run_thread([this, row, settings, hold] {
        runs::run_regeneration(*run_host_, row, settings, start_browser_, std::move(*hold));
    });
}

void UCLoginApp::start_run_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace clipmill::app
