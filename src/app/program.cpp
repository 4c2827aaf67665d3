#include "app/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include "app/guarded_application.hpp"
#include "app/stop_signals.hpp"
#include "app/uc_login_app.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "flow/flow_address.hpp"
#include "flow/site_loader.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace clipmill::app {

void prepare_program_folders() {
    init_program_folders();
    ensure_dir(DOWNLOADS_DIR());
    ensure_dir(ARTIFACTS_DIR());
}

void report_start_failure(const std::string& what) {
    const std::string text = "Không khởi động được chương trình:\n" + what;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    try {
        // Only where a person can see and answer it.
        const QString platform = QGuiApplication::platformName();
        if (QApplication::instance() && platform != "offscreen" && platform != "minimal") {
            QMessageBox::critical(nullptr, QString::fromUtf8(APP_TITLE), QString::fromStdString(text));
        }
    } catch (...) {
    }
}

namespace {

[[noreturn]] void end_process_now() {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    std::quick_exit(0);
#else
    ::_exit(0);
#endif
}

}  // namespace

int run_program(int argc, char** argv, const ProgramHooks& hooks) {
    // Every log line goes to standard output too; a reader that went away
    // must not take the program with it.
    ignore_broken_pipe();
    GuardedApplication qt(argc, argv);
    std::unique_ptr<UCLoginApp> app;
    try {
        prepare_program_folders();
        AppOptions options = hooks.options;
        // The description of Flow's page in force (CLIPMILL_SITE, else
        // flow-site.json in the working folder), checked before the window
        // opens: a bad one names its faults and nothing starts.
        if (options.site.page == flow::builtin_page()) {
            const char* named = std::getenv(flow::SITE_ENV);
            options.site.page = flow::load_site(named && *named ? std::optional<std::string>(named) : std::nullopt);
        }
        // CLIPMILL_FLOW_URL points the window at another Flow, as --flow-url
        // does the command line; "Địa chỉ Flow" still wins over it.
        if (options.site.base_url == DEFAULT_FLOW_BASE_URL) {
            if (const char* env = std::getenv(flow::FLOW_URL_ENV); env && *env) {
                const flow::FlowAddress address = flow::check_flow_address(env, flow::FLOW_URL_ENV);
                if (address.error) throw std::runtime_error(*address.error);
                options.site.base_url = address.url;
            }
        }
        // The window's choices are kept in the user's own settings folder.
        if (!options.settings_file) {
            const QSettings where(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Clipmill"),
                                  QStringLiteral("Clipmill"));
            options.settings_file = std::filesystem::path(where.fileName().toStdWString());
        }
        app = std::make_unique<UCLoginApp>(options);
    } catch (const std::exception& e) {
        report_start_failure(e.what());
        return 1;
    }
    // A logout or Ctrl+C in the terminal ends the program as "Dừng & Thoát"
    // does: every browser is quit before the process ends.
    StopSignals stop_signals([&app](int sig) {
        if (app->logger) app->logger->log("Nhận " + stop_signal_name(sig) + ": dừng như 'Dừng & Thoát'.");
        app->on_close();
    });
    if (hooks.before_run) hooks.before_run(*app);
    app->run();
    end_process_now();
}

}  // namespace clipmill::app
