// What a running batch costs the window's UI thread: 100,000 prompts loaded,
// half of them already reported, a page of 60 rows on screen, and the engines
// reporting as a busy batch does (five downloads' progress four times a
// second each, a few state changes a second, rows on and off the page). The
// figure is the UI thread's own CPU time per second of wall time, next to the
// same window idle; and the cost of applying one large burst of reports.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "app/window_run_host.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace clipmill;
using runs::PromptState;
using runs::PromptStatus;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PROMPTS = 100000;

struct WorkDir {
    WorkDir() {
        dir = fs::temp_directory_path() /
              ("clipmill-status-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        previous = fs::current_path();
        fs::current_path(dir);
        init_program_folders();
        set_resource_dir(dir);
    }
    ~WorkDir() {
        fs::current_path(previous);
        init_program_folders();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    fs::path previous;
};

// CPU time of the calling thread (the UI thread), user and system.
double thread_cpu_seconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto secs = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return secs(kernel) + secs(user);
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
#endif
}

// Runs the UI event loop for `ms` milliseconds without spinning.
void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

PromptStatus status(int idx, PromptState state) {
    PromptStatus s;
    s.index = idx;
    s.state = state;
    s.who = PROFILE_NAME;
    s.since = Clock::now();
    return s;
}

// A window with 100,000 prompts on a 60-row page, in a batch of which the
// first half is already done.
struct BusyWindow {
    BusyWindow() {
        app = std::make_unique<app::UCLoginApp>();
        app->root->show();
        std::vector<PromptItem> items;
        items.reserve(PROMPTS);
        for (int i = 1; i <= PROMPTS; ++i) {
            items.push_back({i, "Cảnh quay flycam trên ruộng bậc thang lúc bình minh #" + std::to_string(i),
                             target_path_for_index(i)});
        }
        app->prompts.replace_all(std::move(items));
        app->page_size_var = 60;
        app->render_page(true);
        while (app->render_pending()) run_loop_for(10);
        host = std::make_unique<app::WindowRunHost>(*app);
        host->run_started(PROMPTS, false);
        for (int i = PROMPTS / 2 + 1; i <= PROMPTS; ++i) host->prompt_status(status(i, PromptState::Done));
        run_loop_for(2 * app::RowStatusBoard::FLUSH_MS);
    }
    ~BusyWindow() {
        host.reset();
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<app::UCLoginApp> app;
    std::unique_ptr<app::WindowRunHost> host;
};

// The reports of a busy batch for as long as `stop` is false: prompts 1 to 5
// (on the page) downloading, progress every 250 ms each; every 500 ms one
// prompt finishes and another is submitted and starts generating, alternately
// on and off the page. Returns the number of reports sent.
long feed(app::WindowRunHost& host, const std::atomic<bool>& stop) {
    long sent = 0;
    int step = 0;
    int next_prompt = 6;
    while (!stop.load()) {
        for (int idx = 1; idx <= 5; ++idx) {
            PromptStatus s = status(idx, PromptState::Downloading);
            s.bytes = (step % 100) * 1024 * 1024;
            s.total = 100 * 1024 * 1024;
            host.prompt_status(s);
            ++sent;
        }
        if (step % 2 == 0) {
            const int idx = (step % 4 == 0) ? next_prompt : PROMPTS / 2 - next_prompt;
            host.prompt_status(status(idx, PromptState::Submitting));
            host.prompt_status(status(idx, PromptState::Generating));
            host.prompt_status(status(idx - 1, PromptState::Done));
            sent += 3;
            ++next_prompt;
        }
        ++step;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return sent;
}

void BM_StatusStream(benchmark::State& state) {
    const bool reporting = state.range(0) != 0;
    WorkDir work;
    BusyWindow w;
    constexpr int WINDOW_MS = 3000;
    double cpu_total = 0;
    long reports = 0;
    std::size_t flushes = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        long sent = 0;
        std::thread feeder;
        if (reporting) feeder = std::thread([&] { sent = feed(*w.host, stop); });
        const std::size_t flushes_before = w.app->row_status->flush_count();
        const double cpu0 = thread_cpu_seconds();
        run_loop_for(WINDOW_MS);
        const double cpu = thread_cpu_seconds() - cpu0;
        stop = true;
        if (feeder.joinable()) feeder.join();
        state.SetIterationTime(cpu * 1000.0 / WINDOW_MS);  // UI CPU seconds per wall second
        cpu_total += cpu;
        reports += sent;
        flushes += w.app->row_status->flush_count() - flushes_before;
    }
    const double seconds = static_cast<double>(state.iterations()) * WINDOW_MS / 1000.0;
    state.counters["ui_cpu_ms_per_s"] = cpu_total * 1000.0 / seconds;
    state.counters["reports_per_s"] = static_cast<double>(reports) / seconds;
    state.counters["flushes_per_s"] = static_cast<double>(flushes) / seconds;
}
BENCHMARK(BM_StatusStream)
    ->ArgName("reporting")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One flush of 10,000 reports gathered at once (a burst far beyond a real
// batch's), over prompts on and off the page.
void BM_FlushBurst(benchmark::State& state) {
    WorkDir work;
    BusyWindow w;
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            const int idx = 1 + (i * 7 + round) % (PROMPTS / 2);
            w.host->prompt_status(status(idx, (i + round) % 2 ? PromptState::Generating : PromptState::Submitting));
        }
        ++round;
        const auto t0 = Clock::now();
        w.app->row_status->flush();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        // The armed timer finds nothing more to do.
        run_loop_for(app::RowStatusBoard::FLUSH_MS + 20);
    }
}
BENCHMARK(BM_FlushBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
