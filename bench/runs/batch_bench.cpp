// A batch of N prompts against the Flow simulator with a fixed generation
// time, in real headless Chromium: the wall time against the ideal
// (N / MAX_INFLIGHT x generation time) and the share of the run with the
// in-flight window full.
//
//   batch_bench [prompts=30] [generation_ms=10000] [profiles=1] [limit_per_account=0] [older|newer] [pictures]
//
// "newer" runs it on the simulator's newer page (radio pane, prices, tiles);
// "pictures" gives every row a start and an end frame (two uploads a send),
// whose cost shows in the time from "Gửi prompt" to the typed line.
//
// With several profiles, one batch spreads over that many browser profiles,
// each its own account in the simulator (each with the given at-once limit).
// It also prints where a submission's time goes, from the log lines' times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "flow_sim/flow_sim.hpp"
#include "core/profiles.hpp"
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

// Resident memory of this process and every process below it (chromedriver,
// Chrome and its helpers), summed; shared pages count once per process, so
// the figure errs high.
double tree_rss_mb() {
    std::map<long, long> parent;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        parent[std::stol(name)] = ppid;
    }
    const long self = ::getpid();
    double pages = 0;
    for (const auto& [pid, ppid] : parent) {
        long p = pid;
        while (p > 1 && p != self) {
            auto it = parent.find(p);
            p = it == parent.end() ? 0 : it->second;
        }
        if (p != self) continue;
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        pages += static_cast<double>(resident);
    }
    return pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    const int gen_ms = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int profiles = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const int limit = argc > 4 ? std::atoi(argv[4]) : 0;
    const bool newer = argc > 5 && std::string(argv[5]) == "newer";
    const bool pictures = argc > 6 && std::string(argv[6]) == "pictures";

    const auto work = std::filesystem::temp_directory_path() / ("clipmill-batch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    init_program_folders();
    ensure_dir(DOWNLOADS_DIR());
    ensure_dir(ARTIFACTS_DIR());

    sim::SimConfig cfg;
    cfg.generation_ms = gen_ms;
    cfg.max_concurrent_per_account = limit;
    if (newer) {
        // The newer page: its own composer, prices and tiles; credits enough for any batch.
        cfg.page = sim::Page::Newer;
        cfg.newer.balance = 1000000;
    }
    sim::FlowSim flow_sim(cfg);
    TimedLog log;
    BenchHost host(log, flow::FlowSite{flow_sim.base_url(), "accounts.example.invalid"});
    std::vector<PromptItem> items;
    const std::string start_frame = u8string(work / "start.png"), end_frame = u8string(work / "end.png");
    if (pictures) {
        for (const auto& [file, source] : {std::pair{start_frame, "smptebars=s=640x360"}, std::pair{end_frame, "mandelbrot=s=640x360"}}) {
            const auto made = proc::run_capture("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                                                            "1", file});
            if (made.exit_code != 0) {
                std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
                return 1;
            }
        }
    }
    for (int i = 1; i <= n; ++i) {
        PromptItem item{i, "Benchmark prompt number " + std::to_string(i), target_path_for_index(i)};
        if (pictures) item.pictures = {start_frame, end_frame, {}};
        items.push_back(std::move(item));
    }
    host.list.replace_all(items);

    runs::RunSettings settings;
    settings.profile_dir = profile_dir();
    settings.aspect_choice = "Khổ ngang (16:9)";
    settings.headless = true;
    settings.use_gpu = false;
    for (int p = 0; p < profiles; ++p) {
        const std::string name = p == 0 ? std::string(PROFILE_NAME) : "Bench" + std::to_string(p + 1);
        settings.profiles.push_back(name);
        std::filesystem::create_directories(profile_dir_for(name));
    }

    std::atomic<bool> running{true};
    std::atomic<double> peak_tree_mb{0};
    std::thread sampler([&] {
        while (running) {
            const double mb = tree_rss_mb();
            if (mb > peak_tree_mb) peak_tree_mb = mb;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    const auto t0 = Clock::now();
    runs::bootstrap(host, settings, runs::default_driver_factory());
    const auto t1 = Clock::now();
    running = false;
    sampler.join();

    // Time with every window full, from the in-flight counts each worker logs.
    static const std::regex re("^\\[([^\\]]+)\\] .*Inflight=([0-9]+)");
    const int slots = MAX_INFLIGHT * profiles;
    double full_s = 0;
    std::map<std::string, int> inflight;
    int total_inflight = 0, peak = 0;
    Clock::time_point since = t0, first_submit{}, last_download{};
    int downloads = 0;
    // Where a submission's time goes, per worker: "Gửi prompt" to the typed
    // line (changelog look, clear, typing), to the Create click, to the card.
    std::map<std::string, Clock::time_point> sent, typed, clicked, freed;
    double t_type = 0, t_click = 0, t_card = 0, t_refill = 0;
    int n_sub = 0, n_refill = 0;
    auto who_of = [](const std::string& line) { return line.substr(0, line.find(']') + 1); };
    for (const auto& [t, line] : log.lines) {
        std::smatch m;
        const std::string who = who_of(line);
        if (first_submit == Clock::time_point{} && line.find("Gửi prompt") != std::string::npos) first_submit = t;
        if (line.find("Gửi prompt") != std::string::npos) {
            sent[who] = t;
            if (freed.count(who)) {
                t_refill += std::chrono::duration<double>(t - freed[who]).count();
                ++n_refill;
                freed.erase(who);
            }
        }
        if (line.find("Nhập prompt") != std::string::npos) typed[who] = t;
        if (line.find("Click 'Tạo'") != std::string::npos) clicked[who] = t;
        if (line.find("-Freed slot") != std::string::npos) freed[who] = t;
        if (line.find("+Queued") != std::string::npos && sent.count(who) && typed.count(who) && clicked.count(who)) {
            t_type += std::chrono::duration<double>(typed[who] - sent[who]).count();
            t_click += std::chrono::duration<double>(clicked[who] - typed[who]).count();
            t_card += std::chrono::duration<double>(t - clicked[who]).count();
            ++n_sub;
        }
        if (line.find("Tải xong") != std::string::npos) {
            ++downloads;
            last_download = t;
        }
        if (std::regex_search(line, m, re)) {
            if (total_inflight == slots) full_s += std::chrono::duration<double>(t - since).count();
            inflight[m[1]] = std::stoi(m[2]);
            total_inflight = 0;
            for (const auto& [w, k] : inflight) total_inflight += k;
            peak = std::max(peak, total_inflight);
            since = t;
        }
    }
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double pipeline = std::chrono::duration<double>(last_download - first_submit).count();
    const double ideal = static_cast<double>(n) / slots * gen_ms / 1000.0;
    std::printf("prompts=%d generation=%.1fs profiles=%d limit=%d downloads=%d\n", n, gen_ms / 1000.0, profiles, limit,
                downloads);
    std::printf("wall (browser start to browser quit) = %.1f s\n", wall);
    std::printf("first submission to last download   = %.1f s\n", pipeline);
    std::printf("ideal (N/(5 x profiles) x generation) = %.1f s  -> ratio %.3f\n", ideal, pipeline / ideal);
    std::printf("share of that time with every slot full = %.0f %%, peak in flight %d\n", 100.0 * full_s / pipeline,
                peak);
    if (n_sub > 0) {
        std::printf("per submission: changelog look + typing %.2f s, Create %.2f s, card %.2f s\n", t_type / n_sub,
                    t_click / n_sub, t_card / n_sub);
    }
    if (n_refill > 0) std::printf("slot freed to next submission: %.2f s\n", t_refill / n_refill);
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("program peak memory (RSS) = %.1f MB; with its browsers (summed RSS) peak %.0f MB\n",
                ru.ru_maxrss / 1024.0, peak_tree_mb.load());
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return downloads == n ? 0 : 1;
}
