// A batch of N prompts against the Flow simulator with a fixed generation
// time, in real headless Chromium: the wall time against the ideal
// (N / MAX_INFLIGHT x generation time) and the share of the run with the
// in-flight window full.
//
//   batch_bench [prompts=30] [generation_ms=10000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "flow_sim/flow_sim.hpp"
#include "runs/batch_run.hpp"
#include "runs/run_host.hpp"

using namespace clipmill;
using Clock = std::chrono::steady_clock;

namespace {

class TimedLog : public LogSink {
public:
    void log(const std::string& msg) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(Clock::now(), msg);
    }
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
};

class BenchHost : public runs::RunHost {
public:
    BenchHost(LogSink& log, flow::FlowSite site) : log_(log), site_(std::move(site)) {}
    LogSink& logger() override { return log_; }
    PromptList& prompts() override { return list; }
    const flow::FlowSite& site() const override { return site_; }
    const runs::RunTimings& timings() const override { return timings_; }
    bool shutdown_requested() const override { return false; }
    void add_driver(std::shared_ptr<Quittable>) override {}
    void set_busy(bool) override {}
    void refresh_prompt_row_after_save(int) override {}
    void show_error(const std::string& t, const std::string& m) override { std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str()); }
    void batch_finished() override {}
    PromptList list;

private:
    LogSink& log_;
    flow::FlowSite site_;
    runs::RunTimings timings_;
};

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    const int gen_ms = argc > 2 ? std::atoi(argv[2]) : 10000;

    const auto work = std::filesystem::temp_directory_path() / ("clipmill-batch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    init_program_folders();
    ensure_dir(DOWNLOADS_DIR());
    ensure_dir(ARTIFACTS_DIR());

    sim::SimConfig cfg;
    cfg.generation_ms = gen_ms;
    sim::FlowSim flow_sim(cfg);
    TimedLog log;
    BenchHost host(log, flow::FlowSite{flow_sim.base_url(), "accounts.example.invalid"});
    std::vector<PromptItem> items;
    for (int i = 1; i <= n; ++i)
        items.push_back({i, "Benchmark prompt number " + std::to_string(i), target_path_for_index(i)});
    host.list.replace_all(items);

    runs::RunSettings settings;
    settings.profile_dir = profile_dir();
    settings.aspect_choice = "Khổ ngang (16:9)";
    settings.headless = true;
    settings.use_gpu = false;

    const auto t0 = Clock::now();
    runs::bootstrap(host, settings, runs::default_driver_factory());
    const auto t1 = Clock::now();

    // Time with the window full, from the in-flight counts the run logs.
    static const std::regex re("Inflight=([0-9]+)");
    double full_s = 0;
    int inflight = 0;
    Clock::time_point since = t0, first_submit{}, last_download{};
    int downloads = 0;
    for (const auto& [t, line] : log.lines) {
        std::smatch m;
        if (first_submit == Clock::time_point{} && line.find("Gửi prompt") != std::string::npos) first_submit = t;
        if (line.find("Tải xong") != std::string::npos) {
            ++downloads;
            last_download = t;
        }
        if (std::regex_search(line, m, re)) {
            if (inflight == MAX_INFLIGHT) full_s += std::chrono::duration<double>(t - since).count();
            inflight = std::stoi(m[1]);
            since = t;
        }
    }
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double pipeline = std::chrono::duration<double>(last_download - first_submit).count();
    const double ideal = static_cast<double>(n) / MAX_INFLIGHT * gen_ms / 1000.0;
    std::printf("prompts=%d generation=%.1fs downloads=%d\n", n, gen_ms / 1000.0, downloads);
    std::printf("wall (browser start to browser quit) = %.1f s\n", wall);
    std::printf("first submission to last download   = %.1f s\n", pipeline);
    std::printf("ideal (N/5 x generation)            = %.1f s  -> ratio %.2f\n", ideal, pipeline / ideal);
    std::printf("share of that time with 5 in flight = %.0f %%\n", 100.0 * full_s / pipeline);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return downloads == n ? 0 : 1;
}
