// flow-sim: serves the Flow simulator on 127.0.0.1 until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "flow_sim/flow_sim.hpp"

namespace {

// Goes from false to true once and is never cleared. It is the only state the signal handler
// shares with main, whose wait loop polls it.
std::atomic<bool> g_stop{false};

// Only stores the flag, because a handler can interrupt code at any point, where printing, locking
// or stopping the server would not be allowed. The shutdown itself runs in main, which notices the
// flag within about 100 ms.
void on_signal(int) { g_stop = true; }

// Goes to stderr even for --help, so stdout carries nothing but the base URL. The text is kept by
// hand: an option added to main's chain has to be added here too.
void usage() {
    std::cerr << "usage: flow-sim [--port N] [--lang vi|en] [--same-tab] [--generation-ms N] [--card-delay-ms N]\n"
                 "                [--changelog none|known|fallback|nobuttons] [--changelog-every-load]\n"
                 "                [--changelog-every-ms N] [--require-login] [--sign-in-at-entry] [--reskinned]\n"
                 "                [--no-new-project]\n"
                 "                [--no-settings] [--settings-icon] [--create-icon] [--no-create]\n"
                 "                [--no-aria-controls] [--no-entry-link] [--stall-ms N]\n"
                 "                [--max-concurrent N] [--min-interval-ms N] [--block-after N] [--toast-ms N]\n"
                 "                [--page older|newer] [--balance N] [--upscale-ms N] [--upscale-never]\n"
                 "                [--block-reloads] [--newest-first] [--shifting-index] [--rerender-ms N]\n"
                 "                [--upload-terms] [--crop-dialog] [--upload-ms N] [--frames-ignored MODEL]\n";
}

// std::stoi stops at the first character that is not a digit, so its count is compared with the
// whole length: "12ms" gives 12 with 2 of 4 characters used and is refused. Zero passes, negatives
// do not. For "abc" or a number too large for int, stoi itself throws, so that message does not
// name the flag.
int to_int(const std::string& flag, const std::string& v) {
    std::size_t used = 0;
    const int n = std::stoi(v, &used);
    if (used != v.size() || n < 0) throw std::invalid_argument(flag + ": not a whole number: " + v);
    return n;
}

clipmill::sim::Changelog to_changelog(const std::string& v) {
    using clipmill::sim::Changelog;
    if (v == "none") return Changelog::None;
    if (v == "known") return Changelog::Known;
    if (v == "fallback") return Changelog::Fallback;
    if (v == "nobuttons") return Changelog::NoButtons;
    throw std::invalid_argument("--changelog: unknown kind " + v);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace clipmill::sim;
    // Starts from the struct's defaults, so each option only overrides a field. Port 0 lets the
    // system pick a free one.
    SimConfig cfg;
    int port = 0;
    try {
        // Options apply from left to right, so the last one wins where two write the same field:
        // "--create-icon --no-create" leaves no button. --frames-ignored instead adds a model each
        // time it is given.
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Advances the loop's own i, so the value is not read again as an option. Each call
            // consumes an argument, hence one call per option at most. The next argument is taken
            // whatever it looks like: "--port --lang" passes "--lang" to to_int, which throws.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--port") port = to_int(a, value());
            else if (a == "--lang") {
                cfg.lang = value();
                if (cfg.lang != "vi" && cfg.lang != "en") throw std::invalid_argument("--lang: vi or en");
            }
            else if (a == "--same-tab") cfg.entry_same_tab = true;
            else if (a == "--generation-ms") cfg.generation_ms = to_int(a, value());
            else if (a == "--card-delay-ms") cfg.card_delay_ms = to_int(a, value());
            else if (a == "--changelog") cfg.changelog = to_changelog(value());
            else if (a == "--changelog-every-load") cfg.changelog_on_every_load = true;
            else if (a == "--changelog-every-ms") cfg.changelog_every_ms = to_int(a, value());
            else if (a == "--require-login") cfg.require_login = true;
            else if (a == "--sign-in-at-entry") cfg.sign_in_at_entry = true;
            else if (a == "--reskinned") cfg.reskinned = true;
            else if (a == "--no-new-project") cfg.has_new_project = false;
            else if (a == "--no-settings") cfg.has_settings_button = false;
            else if (a == "--settings-icon") cfg.settings_button_kind = ButtonKind::Icon;
            else if (a == "--create-icon") cfg.create_button_kind = ButtonKind::Icon;
            else if (a == "--no-create") cfg.create_button_kind = ButtonKind::None;
            else if (a == "--no-aria-controls") cfg.combobox_aria_controls = false;
            else if (a == "--no-entry-link") cfg.entry_link = false;
            else if (a == "--stall-ms") cfg.stall_ms = to_int(a, value());
            else if (a == "--max-concurrent") cfg.max_concurrent_per_account = to_int(a, value());
            else if (a == "--min-interval-ms") cfg.min_submit_interval_ms = to_int(a, value());
            else if (a == "--block-after") cfg.block_after = to_int(a, value());
            else if (a == "--toast-ms") cfg.toast_ms = to_int(a, value());
            else if (a == "--page") {
                // Held in a local because it is tested twice, and a second value() would consume
                // another argument.
                const std::string v = value();
                if (v != "older" && v != "newer") throw std::invalid_argument("--page: older or newer");
                cfg.page = v == "newer" ? Page::Newer : Page::Older;
            }
            else if (a == "--balance") cfg.newer.balance = to_int(a, value());
            else if (a == "--upscale-ms") cfg.newer.upscale_ms = to_int(a, value());
            else if (a == "--upscale-never") cfg.newer.upscale_never = true;
            else if (a == "--upload-terms") cfg.newer.upload_terms = true;
            else if (a == "--crop-dialog") cfg.newer.crop_dialog = true;
            else if (a == "--upload-ms") cfg.newer.upload_ms = to_int(a, value());
            else if (a == "--frames-ignored") cfg.newer.frames_ignored_models.push_back(value());
            else if (a == "--block-reloads") cfg.block_reloads = true;
            else if (a == "--newest-first") cfg.cards_newest_first = true;
            else if (a == "--shifting-index") cfg.card_index_shifts = true;
            else if (a == "--rerender-ms") cfg.rerender_ms = to_int(a, value());
            else if (a == "--help" || a == "-h") {
                // Returns at once: later arguments are not checked and no server starts.
                usage();
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "flow-sim: " << e.what() << "\n";
        usage();
        // 2 means a bad command line; 1, below, means the server failed.
        return 2;
    }

    // Installed before the server exists, so a signal during start-up sets the flag and the loop
    // ends at its first test.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        FlowSim sim(cfg, port);
        // The constructor already serves, so the URL is usable once printed. std::endl flushes it,
        // since a program reading through a pipe would otherwise wait on buffered output.
        std::cout << sim.base_url() << std::endl;
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Called inside the try so that an exception is reported; the destructor's second stop is
        // harmless.
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "flow-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
