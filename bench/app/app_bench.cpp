// Benchmarks of the window: a log call from several threads, one flush into a
// full log view, the first chunk of a 60-row page, loading a 100,000-prompt
// file, and the time from process start to the window shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QWidget>

#include "app/logger.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/prompt_list.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace clipmill;

namespace {

// A fresh working folder for the duration of a benchmark.
struct WorkDir {
    // The clock stamp separates runs and the counter separates folders made within one clock tick.
    // The old directory is saved before the switch so the destructor can return to it, and
    // init_program_folders is called after each change of directory.
    WorkDir() {
        static int n = 0;
        const auto stamp = clock_type::now().time_since_epoch().count();
        dir = fs::temp_directory_path() / ("clipmill-bench-" + std::to_string(stamp) + "-" + std::to_string(n++));
        fs::create_directories(dir);
        previous = fs::current_path();
        fs::current_path(dir);
        init_program_folders();
    }
    // Leaves the folder before deleting it, since a platform may refuse to remove the current
    // directory. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~WorkDir() {
        fs::current_path(previous);
        init_program_folders();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    fs::path previous;
};

// Tests the condition before the first pump, so one that already holds returns at once. There is
// no time limit: the condition must become true through the events handled here or through another
// thread.
void run_events_until(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// Takes the current directory as the resource folder, so the caller creates its WorkDir first.
std::unique_ptr<app::UCLoginApp> make_app() {
    set_resource_dir(fs::current_path());
    return std::make_unique<app::UCLoginApp>();
}

#if !defined(_WIN32)
// Standard output to /dev/null while it lives, so the echo costs what it
// costs on a console-less desktop rather than what the terminal costs.
struct QuietStdout {
    QuietStdout() {
        // Text still buffered from before belongs to the real output, so it is pushed out before
        // descriptor 1 is redirected.
        std::fflush(stdout);
        saved = ::dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    ~QuietStdout() {
        // Flushes while descriptor 1 still points at /dev/null; otherwise the buffered echo would
        // appear on the restored output.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
    int saved = -1;
};
#endif

// ---- log call from 4 threads ----------------------------------------------

struct LogState {
    std::unique_ptr<WorkDir> work;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<app::UILogger> logger;
#if !defined(_WIN32)
    std::unique_ptr<QuietStdout> quiet;
#endif
};
// Shared by the four benchmark threads. Thread 0 alone fills and clears it, outside the timed
// loop; inside the loop the threads only call the logger.
LogState g_log;

void BM_LogCall(benchmark::State& state) {
    // Thread 0 runs on the thread that started the benchmarks, the one with the QApplication, so
    // it may create widgets. The others wait at the start of the timed loop until this setup is
    // done.
    if (state.thread_index() == 0) {
        g_log.work = std::make_unique<WorkDir>();
        g_log.root = std::make_unique<QWidget>();
        auto* view = new QPlainTextEdit(g_log.root.get());
        g_log.logger = std::make_unique<app::UILogger>(g_log.root.get(), view);
#if !defined(_WIN32)
        g_log.quiet = std::make_unique<QuietStdout>();
#endif
    }
    std::vector<double> ns;
    // Room for 1,048,576 samples is taken up front and the loop stops recording at capacity, so no
    // reallocation disturbs the calls. The 200,000 fixed iterations fit.
    ns.reserve(1 << 20);
    const std::string msg = "[Varrow] Prompt 12: đã gửi, chờ kết quả… (thử lại 0)";
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        g_log.logger->log(msg);
        const auto t1 = clock_type::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        // Percentiles are read by index from the sorted samples: of 200,000, the median is at
        // 100,000 and the p99 at 198,000. Dividing by 1000 turns nanoseconds into microseconds,
        // and kAvgThreads averages the threads' values instead of adding them up.
        state.counters["median_us"] =
            benchmark::Counter(ns[ns.size() / 2] / 1000.0, benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] =
            benchmark::Counter(ns[ns.size() * 99 / 100] / 1000.0, benchmark::Counter::kAvgThreads);
    }
    if (state.thread_index() == 0) {
        // Every call posted by the other threads targets the logger: drop
        // them with it, unflushed, before the next run.
#if !defined(_WIN32)
        g_log.quiet.reset();
#endif
        // The logger was given the root and its view, so it goes before them. The working folder
        // goes last.
        g_log.logger.reset();
        QCoreApplication::processEvents();
        g_log.root.reset();
        g_log.work.reset();
    }
}
BENCHMARK(BM_LogCall)->Threads(4)->UseRealTime()->Iterations(200000)->Repetitions(3);

// ---- one flush of 10,000 messages into a full view -------------------------

void BM_FlushIntoFullView(benchmark::State& state) {
    WorkDir work;
    QWidget root;
    auto* view = new QPlainTextEdit(&root);
    view->setReadOnly(true);
    view->setUndoRedoEnabled(false);
    view->resize(900, 220);
    root.show();
    // Declared after root, so it is destroyed before the widgets it was given.
    app::UILogger logger(&root, view);
    {
#if !defined(_WIN32)
        QuietStdout quiet;
#endif
        for (int i = 0; i < LOG_MAX_LINES; ++i) logger.log("prefill " + std::to_string(i));
    }
    // The view ends in an empty block after the last message, so a full view has one block more
    // than LOG_MAX_LINES.
    run_events_until([&] { return view->document()->blockCount() > LOG_MAX_LINES; });

    int round = 0;
    for (auto _ : state) {
        // The round number makes this text unique, so the check below cannot match a line left by
        // an earlier round.
        const QString last = QStringLiteral("[Varrow] kết thúc lượt %1").arg(++round);
        {
#if !defined(_WIN32)
            QuietStdout quiet;
#endif
            for (int i = 0; i < 9999; ++i) logger.log("[Varrow] dòng nhật ký số " + std::to_string(i));
            logger.log(last.toStdString());
        }
        // Sleep through the flush delay, then time the event processing that runs the flush.
        QThread::msleep(LOG_FLUSH_MS + 5);
        double seconds = 0;
        while (true) {
            const auto t0 = clock_type::now();
            QCoreApplication::processEvents();
            const auto t1 = clock_type::now();
            // The last block is the empty one, so the newest message is in the block before it.
            // Only the pass that made it appear is counted; earlier passes are discarded.
            if (view->document()->lastBlock().previous().text() == last) {
                seconds = std::chrono::duration<double>(t1 - t0).count();
                break;
            }
            QThread::usleep(500);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["view_lines"] = view->document()->blockCount() - 1;
}
BENCHMARK(BM_FlushIntoFullView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- first chunk of a 60-row page -----------------------------------------

void BM_RenderFirstChunk60(benchmark::State& state) {
    WorkDir work;
    auto app = make_app();
    app->root->show();
    {
        std::vector<PromptItem> items;
        for (int i = 1; i <= 600; ++i) {
            items.push_back({i, "Một chú mèo cam nằm ngủ bên cửa sổ, ánh nắng chiều, 4k, cinematic #" + std::to_string(i),
                             target_path_for_index(i)});
        }
        app->prompts.replace_all(std::move(items));
    }
    for (int i : {2, 5, 9, 40}) std::ofstream(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".mp4")) << "v";
    app->page_size_var = 60;
    double whole_page = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        // Only this call goes into the reported time. The remaining rows are built by the events
        // run below, and whole_page covers both from the same t0.
        app->render_page(true);
        const auto t1 = clock_type::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        run_events_until([&] { return !app->render_pending(); });
        whole_page += std::chrono::duration<double>(clock_type::now() - t0).count();
        // processEvents called outside a running event loop does not carry out deleteLater, so
        // pending deletions are sent explicitly and do not pile up over the iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["whole_page_ms"] =
        benchmark::Counter(whole_page * 1000.0 / static_cast<double>(state.iterations()));
    // The window and its deferred deletions are finished while the working folder still exists.
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_RenderFirstChunk60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// ---- loading a 100,000-prompt file ----------------------------------------

long rss_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The field name includes its colon and must start the line. stol skips the blanks and
        // stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without the file or the field the
        // result is -1.
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

fs::path make_big_prompt_file(const fs::path& dir) {
    const fs::path file = dir / "prompts-100k.txt";
    std::ofstream out(file, std::ios::binary);
    const std::string body =
        "Cảnh quay flycam trên ruộng bậc thang Mù Cang Chải lúc bình minh, sương mù nhẹ, ánh sáng vàng, "
        "aerial drone shot over rice terraces at sunrise, soft mist, golden light, 4k cinematic, slow pan";
    for (int i = 1; i <= 100000; ++i) {
        std::string line = body + " #" + std::to_string(i);
        // resize counts bytes, not characters. The text with its number stays below 249 bytes, so
        // it is only padded, never cut inside a UTF-8 character. With the newline each line is 250
        // bytes, 25,000,000 in all, about 23.8 MiB.
        line.resize(249, '.');
        out << line << "\n";
    }
    return file;
}

void BM_LoadPromptFile100k(benchmark::State& state) {
    WorkDir work;
    const fs::path file = make_big_prompt_file(work.dir);
    const double file_mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    PromptList list;
    double peak_added_mib = 0, kept_added_mib = 0;
    bool first = true;
    for (auto _ : state) {
        // Drops the previous load first, so two full lists are never held at once and the memory
        // reading starts from an empty list.
        list.replace_all({});
        const long before = rss_kib("VmRSS:");
        if (first) std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
        list.replace_all(load_prompt_file(file));
        // Memory is measured on the first load only, because later ones can reuse heap pages the
        // process already holds and would show less growth.
        if (first) {
            peak_added_mib = static_cast<double>(rss_kib("VmHWM:") - before) / 1024.0;
            kept_added_mib = static_cast<double>(rss_kib("VmRSS:") - before) / 1024.0;
            first = false;
        }
        benchmark::DoNotOptimize(list.size());
    }
    state.counters["file_MiB"] = file_mib;
    state.counters["peak_added_MiB"] = peak_added_mib;
    state.counters["kept_added_MiB"] = kept_added_mib;
    // Peak growth as a multiple of the file size: 47.6 MiB added for a 23.8 MiB file would give
    // 2.0.
    state.counters["peak_ratio"] = peak_added_mib / file_mib;
}
BENCHMARK(BM_LoadPromptFile100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- process start to window shown ----------------------------------------

void BM_StartToWindowShown(benchmark::State& state) {
    WorkDir work;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        const auto r = proc::run_capture(CLIPMILL_STARTUP_PROBE, {});
        const auto t1 = clock_type::now();
        // Both signs are needed: a clean exit and the word the probe prints at its first paint.
        // SkipWithError does not leave the loop by itself, hence the break.
        if (r.exit_code != 0 || r.out.find("shown") == std::string::npos) {
            state.SkipWithError(("probe failed: " + r.err).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_StartToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any benchmark creates a widget. It also takes Qt's own options out of
    // argv, so the check below rejects only what neither Qt nor the benchmark library recognised.
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
