// clipmill-cli: the batch run, the sign-in, the merge and the pre-flight check without a window.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/commands.hpp"
#include "cli/doctor.hpp"
#include "core/paths.hpp"

namespace {

std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int sig) { g_stop_signal.store(sig); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const clipmill::cli::ParseResult parsed = clipmill::cli::parse_cli(args);
    if (!parsed.options) {
        std::cerr << "clipmill-cli: " << parsed.error << "\n\n" << clipmill::cli::usage_text();
        return clipmill::cli::EXIT_SETUP;
    }
    const clipmill::cli::CliOptions& o = *parsed.options;
    if (o.command == clipmill::cli::Command::Help) {
        std::cout << clipmill::cli::usage_text();
        return 0;
    }

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    try {
        clipmill::init_program_folders();
        clipmill::ensure_dir(clipmill::DOWNLOADS_DIR());
        clipmill::ensure_dir(clipmill::ARTIFACTS_DIR());
        switch (o.command) {
            case clipmill::cli::Command::Run: return clipmill::cli::run_command(o, g_stop_signal);
            case clipmill::cli::Command::Login: return clipmill::cli::login_command(o, g_stop_signal);
            case clipmill::cli::Command::Merge: return clipmill::cli::merge_command(o);
            case clipmill::cli::Command::Doctor: return clipmill::cli::doctor_command(o, g_stop_signal);
            case clipmill::cli::Command::Help: break;
        }
    } catch (const std::exception& e) {
        std::cerr << "clipmill-cli: " << e.what() << std::endl;
        return clipmill::cli::EXIT_SETUP;
    }
    return 0;
}
