#include "app/uc_login_app.hpp"
#include "app/window_run_host.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/account_list.hpp"
#include "app/guarded_application.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "core/choices.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "runs/batch_run.hpp"
#include "runs/paid_sends.hpp"

namespace clipmill::app {

UCLoginApp::UCLoginApp(AppOptions options)
    : options_(std::move(options)), ui_thread_(std::this_thread::get_id()), ui_receiver_(std::make_unique<QObject>()) {
    dialogs_ = options_.dialogs ? options_.dialogs : make_message_box_dialogs();
    // The driver's own lines (a chromedriver skipped or fetched, a leftover
    // Chrome ended) go to the window's log, which exists by the first start.
    start_browser_ = options_.start_browser
                         ? options_.start_browser
                         : runs::DriverFactory([this](const std::filesystem::path& dir,
                                                      const std::optional<std::string>& proxy, bool headless,
                                                      bool gpu) {
                               return runs::default_driver_factory(logger.get())(dir, proxy, headless, gpu);
                           });
    run_host_ = std::make_unique<WindowRunHost>(*this);
    row_status = std::make_unique<RowStatusBoard>([this](std::function<void()> call) { ui(std::move(call)); });
    row_status->set_row_busy_test([this](int idx) { return holdings().prompt_in_flight(idx); });
    // Changes come from every thread, many a second in a batch: one redraw
    // is asked for at a time.
    holdings().set_on_change([this] {
        if (!on_ui_thread() && busy_update_asked_.exchange(true)) return;
        ui([this] {
            busy_update_asked_ = false;
            update_busy();
        });
    });

    apply_dark_theme();

    root = new RootWindow();
    root->setWindowTitle(QString::fromUtf8(APP_TITLE));
    {
        // A missing or unreadable icon leaves the toolkit's own icon.
        const QIcon icon(QString::fromStdString(u8string(resource_path("icon.ico"))));
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) root->setWindowIcon(icon);
    }
    {
        // As large as the design asks where the screen has room, never larger
        // than the screen (a 1024×600 laptop).
        QSize size(1180, 780);
        if (const QScreen* screen = root->screen()) {
            const QRect room = screen->availableGeometry();
            size = size.boundedTo(room.size());
        }
        root->resize(size);
        root->setMinimumSize(QSize(900, 500).boundedTo(size));
    }
    root->on_close_request = [this] { request_close(); };
    root->on_file_drop = [this](const QString& path) {
        if (!list_may_change("đổi file prompt")) return;
        if (!settle_unsaved_edits()) return;
        load_prompts_file(path.toStdString());
    };

    prompt_var.clear();
    prompts_file_var.clear();
    model_var = DEFAULT_MODEL_ENTRY;
    aspect_var = DEFAULT_ASPECT_ENTRY;
    run_hidden_var = true;
    use_gpu_var = true;
    proxy_var.clear();
    page_size_var = PAGE_SIZE_DEFAULT;
    site_in_use_ = options_.site;
    restore_remembered_values();

    current_page = 1;

    try {
        finish_construction();
    } catch (...) {
        delete root.data();
        throw;
    }
}

void UCLoginApp::finish_construction() {
    build_ui();

    logger = std::make_unique<UILogger>(root.data(), log_box);

    ensure_dir(DOWNLOADS_DIR());
    ensure_dir(ARTIFACTS_DIR());

    std::error_code ec;
    if (fs::exists(fs::symlink_status(profile_dir(), ec))) {
        logger->log(std::string("[") + PROFILE_NAME + "] Đã phát hiện profile; có thể bỏ qua đăng nhập.");
    }

    render_page();
    restore_remembered_widgets();
    apply_flow_address();
}

UCLoginApp::~UCLoginApp() {
    ui_alive = false;
    holdings().set_on_change({});
    if (logger) logger->stop();
    delete root.data();
}

void UCLoginApp::post_to_ui(std::function<void()> call) {
    // The posted call checks ui_alive again when it runs: a call posted just
    // before the window began closing is dropped all the same.
    auto guarded = [this, call = std::move(call)]() mutable {
        if (!ui_alive.load()) return;
        try {
            call();
        } catch (const std::exception& e) {
            report_action_error(e.what());
        } catch (...) {
            report_action_error("lỗi không rõ");
        }
    };
    if (!QMetaObject::invokeMethod(ui_receiver_.get(), std::move(guarded), Qt::QueuedConnection)) {
        throw std::runtime_error("the UI event queue refused the call");
    }
}

runs::Holdings& UCLoginApp::holdings() { return run_host_->holdings(); }

void UCLoginApp::update_busy() {
    try {
        if (!root) return;
        const runs::Holdings& h = holdings();
        const bool busy = h.running(runs::Use::Batch) > 0 || h.running(runs::Use::Regeneration) > 0 ||
                          h.sign_ins_starting() > 0;
        QString title = QString::fromUtf8(APP_TITLE);
        if (busy) title += QString::fromUtf8(" — Đang chạy…");
        if (root->windowTitle() != title) root->setWindowTitle(title);
        if (btn_start) btn_start->setEnabled(!busy);
        if (btn_login) btn_login->setEnabled(!busy);
        if (btn_stop_sending) {
            const auto batch = running_batch();
            btn_stop_sending->setEnabled(batch != nullptr);
            const char* label = batch && batch->sending_stopped() ? "Dừng ngay" : "Dừng gửi";
            if (btn_stop_sending->text() != QString::fromUtf8(label)) btn_stop_sending->setText(QString::fromUtf8(label));
        }
        const bool site_in_use = busy || h.running(runs::Use::SignIn) > 0;
        if (flow_url_edit) flow_url_edit->setEnabled(!site_in_use);
        if (retry_failed_btn) retry_failed_btn->setEnabled(!busy && !is_running && !failed_rows().empty());
        if (close_when_idle_ && !busy && !running_batch()) {
            close_when_idle_ = false;
            // Out of this call: the close hides the window this redraw works on.
            QTimer::singleShot(0, ui_receiver_.get(), [this] { on_close(); });
        }
        if (row_status) row_status->refresh_row_buttons();
    } catch (...) {
    }
}

std::optional<std::string> UCLoginApp::resolve_model_choice() const { return resolve_model_text(model_var); }

std::optional<std::string> UCLoginApp::resolve_aspect_choice() const { return resolve_aspect_text(aspect_var); }

void UCLoginApp::add_driver(std::shared_ptr<Quittable> browser) {
    bool late = false;
    {
        std::lock_guard lock(drivers_mutex);
        std::erase_if(drivers, [](const std::weak_ptr<Quittable>& w) { return w.expired(); });
        drivers.push_back(browser);
        // on_close sets the event before it copies the list under this lock,
        // so a browser is either in its copy or sees the event here.
        late = shutdown.is_set();
    }
    // A browser that finished starting after the window began closing would
    // otherwise outlive the program and hold the profile.
    if (late && browser) {
        try {
            browser->quit();
        } catch (...) {
        }
    }
}

std::vector<std::shared_ptr<Quittable>> UCLoginApp::drivers_copy() const {
    std::lock_guard lock(drivers_mutex);
    std::vector<std::shared_ptr<Quittable>> alive;
    for (const auto& w : drivers) {
        if (auto b = w.lock()) alive.push_back(std::move(b));
    }
    return alive;
}

void UCLoginApp::request_close() {
    if (closing_) return;
    if (!settle_unsaved_edits()) return;
    // A stop signal may have ended the program while the question was open.
    if (closing_) return;
    // Videos paid for and still generating are lost to this run when the
    // browsers close: the user chooses.
    const int paid = runs::paid_in_flight(holdings());
    if (paid > 0) {
        const std::vector<std::string> choices = {"Chờ tải xong", "Thoát ngay", "Hủy"};
        const int choice = dialogs_->ask_choice(
            root, "Dừng & Thoát", "Còn " + std::to_string(paid) + " video đã trả credit đang tạo.", choices, 2);
        if (closing_ || choice == 2) return;
        if (choice == 0) {
            if (const auto batch = running_batch()) batch->stop_sending();
            close_when_idle_ = true;
            if (logger) logger->log("Sẽ thoát khi các video đang tạo đã tải xong.");
            update_busy();
            return;
        }
        if (logger)
            logger->log("Thoát ngay: " + std::to_string(paid) +
                        " video đã trả credit sẽ được tìm lại ở lần chạy sau trong thư mục này.");
    }
    on_close();
}

void UCLoginApp::on_close() {
    if (closing_) {
        // A second stop (another signal) while the first is under way.
        if (in_event_loop_) QCoreApplication::exit(0);
        return;
    }
    closing_ = true;
    remember_choices();
    shutdown.set();
    ui_alive = false;
    try {
        if (root) root->hide();
    } catch (...) {
    }
    const auto browsers = drivers_copy();
    if (logger) {
        if (has_unsaved_edits()) logger->log("Các prompt đã sửa chưa được lưu vào " + prompts_file_var + ".");
        logger->log("Dừng & Thoát: đóng " + std::to_string(browsers.size()) + " trình duyệt…");
    }
    for (const auto& browser : browsers) {
        try {
            if (browser) browser->quit();
        } catch (...) {
        }
    }
    // A merge ends its ffmpeg once it sees the shutdown; the process must not
    // end first, or ffmpeg would go on writing on its own.
    if (merge_ended_.valid() && merge_ended_.wait_for(MERGE_STOP_WAIT) != std::future_status::ready && logger) {
        logger->log("[Ghép] ffmpeg chưa dừng; bỏ qua.");
    }
    try {
        if (logger) {
            logger->log("Dừng & Thoát: xong.");
            // Last: the lines above reach the log file now, as no flush
            // timer will run again.
            logger->flush_now();
            logger->stop();
        }
    } catch (...) {
    }
    // Leaves the main loop and every loop nested in it (an open message box
    // or file dialog returns as if cancelled); the widgets live on until the
    // process ends, so nothing is deleted under a box's own loop.
    if (in_event_loop_) QCoreApplication::exit(0);
}

void UCLoginApp::run() {
    if (!root || closing_) return;
    QApplication::setQuitOnLastWindowClosed(false);
    root->show();
    in_event_loop_ = true;
    QApplication::exec();
    in_event_loop_ = false;
}

}  // namespace clipmill::app
