// clipmill-cli: the batch run, the sign-in, the merge and the pre-flight check without a window.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/advice.hpp"
#include "cli/cli_options.hpp"
#include "cli/commands.hpp"
#include "cli/doctor.hpp"
#include "cli/input_checks.hpp"
#include "cli/site_command.hpp"
#include "core/console.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace {

clipmill::cli::StopSignals g_stop;

// The counts first: whoever sees `latest` set sees them already up to date.
extern "C" void on_stop_signal(int sig) {
    if (sig == SIGINT) g_stop.interrupts.fetch_add(1);
    else g_stop.others.fetch_add(1);
    g_stop.latest.store(sig);
}

}  // namespace

int main(int argc, char** argv) {
    clipmill::use_utf8_console();
    const std::vector<std::string> args = clipmill::utf8_arguments(argc, argv);
    const clipmill::cli::ParseResult parsed = clipmill::cli::parse_cli(args);
    if (!parsed.options) {
        std::cerr << clipmill::cli::usage_error_text(parsed.error);
        return clipmill::cli::EXIT_SETUP;
    }
    const clipmill::cli::CliOptions& o = *parsed.options;
    if (o.command == clipmill::cli::Command::Help) {
        std::cout << clipmill::cli::usage_text();
        return 0;
    }
    if (o.command == clipmill::cli::Command::Version) {
        std::cout << clipmill::cli::version_text();
        return 0;
    }
    // Touches no working folder: it only reads the description.
    if (o.command == clipmill::cli::Command::Site) return clipmill::cli::site_command(o);

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#if !defined(_WIN32)
    // The terminal going away (an ssh session that drops) ends a run as a
    // stop does: browsers quit, nothing half-written kept.
    std::signal(SIGHUP, on_stop_signal);
    // Output piped into a reader that ends early (`| head`) must not end the
    // run: the lines still reach logs/app.log, the failed writes are ignored.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    try {
        clipmill::init_program_folders();
        // A file where a working folder belongs is named in plain words, not
        // as the file system's own English error.
        const std::filesystem::path folders[] = {clipmill::DOWNLOADS_DIR(), clipmill::ARTIFACTS_DIR(),
                                                 clipmill::u8path(clipmill::LOG_DIR)};
        for (const auto& dir : folders) {
            if (const auto problem = clipmill::cli::work_folder_problem(dir)) {
                std::cerr << *problem << std::endl;
                return clipmill::cli::EXIT_SETUP;
            }
        }
        clipmill::ensure_dir(clipmill::DOWNLOADS_DIR());
        clipmill::ensure_dir(clipmill::ARTIFACTS_DIR());
        switch (o.command) {
            case clipmill::cli::Command::Run: return clipmill::cli::run_command(o, g_stop);
            case clipmill::cli::Command::Login: return clipmill::cli::login_command(o, g_stop.latest);
            case clipmill::cli::Command::Merge: return clipmill::cli::merge_command(o, g_stop.latest);
            case clipmill::cli::Command::Doctor: return clipmill::cli::doctor_command(o, g_stop.latest);
            case clipmill::cli::Command::Help:
            case clipmill::cli::Command::Version:
            case clipmill::cli::Command::Site: break;
        }
    } catch (const std::exception& e) {
        std::cerr << "clipmill-cli: " << clipmill::cli::with_advice(e.what()) << std::endl;
        return clipmill::cli::EXIT_SETUP;
    }
    return 0;
}
