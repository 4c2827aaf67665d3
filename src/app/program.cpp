#include "app/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QApplication>
#include <QMessageBox>

#include "app/guarded_application.hpp"
#include "app/stop_signals.hpp"
#include "app/uc_login_app.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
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
