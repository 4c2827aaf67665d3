// clipmill-demo: the real window on a local Flow simulator, so the whole
// pipeline (sign-in page, batch, regeneration, merge) can be seen without a
// Google account. Run it in a folder of its own: it makes the same folders
// there as the program, and its sign-in profile belongs to the simulator.
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QTimer>

#include "app/logger.hpp"
#include "app/program.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"

int main(int argc, char** argv) {
    // CLIPMILL_DEMO_BATCH=1: no sign-in, and the batch starts by itself a
    // moment after the window shows (for a look at a running batch without
    // a mouse, e.g. on a virtual display).
    const char* batch_env = std::getenv("CLIPMILL_DEMO_BATCH");
    const bool start_batch = batch_env && std::string(batch_env) == "1";
    clipmill::sim::SimConfig cfg;
    cfg.require_login = !start_batch;                    // "Đăng nhập" shows a sign-in page
    cfg.changelog = clipmill::sim::Changelog::Known;     // and Flow's popup, which the run closes
    cfg.generation_ms = 5000;                            // slow enough to watch five at work
    clipmill::sim::FlowSim flow_sim(cfg);
    std::cout << "Flow simulator: " << flow_sim.base_url() << std::endl;

    clipmill::app::ProgramHooks hooks;
    hooks.options.site = clipmill::flow::FlowSite{flow_sim.base_url(), "accounts.example.invalid"};
    hooks.before_run = [start_batch](clipmill::app::UCLoginApp& app) {
        app.logger->log("Demo: Flow giả lập trên máy này. Bấm 'Đăng nhập', rồi 'Bắt đầu tạo'.");
        std::error_code ec;
        if (std::filesystem::exists("demo_prompts.txt", ec))
            app.load_prompts_file(std::filesystem::absolute("demo_prompts.txt").string());
        if (start_batch) {
            std::filesystem::create_directories(clipmill::profile_dir(), ec);
            QTimer::singleShot(2000, app.root.data(), [&app] { app.start_generation(); });
        }
    };
    return clipmill::app::run_program(argc, argv, hooks);
}
