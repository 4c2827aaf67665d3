// Download throughput and memory: http_download against the curl program on
// the same generated file from a local server, each run in a child process
// whose peak resident memory the kernel reports at its end.
//
//   media_bench                         the benchmarks (sizes 64 MiB .. 1 GiB)
//   media_bench --fetch URL PATH        one http_download, used as the child
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.hpp"
#include "media/download.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = 1048576;

class QuietLog : public clipmill::LogSink {
public:
    void log(const std::string&) override {}
};

int fetch_main(const char* url, const char* path) {
    QuietLog log;
    return clipmill::media::http_download(url, path, log, "bench") ? 0 : 1;
}

// Serves /bytes/<n> from one repeated 1 MiB block, so the server holds
// nothing in proportion to the size it sends.
class GeneratedServer {
public:
    GeneratedServer() : block_(MiB) {
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xff);
        svr_.Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoull(req.matches[1]);
            res.set_content_provider(n, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         const size_t at = offset % MiB;
                                         const size_t piece = std::min(length, MiB - at);
                                         return sink.write(block_.data() + at, piece);
                                     });
        });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GeneratedServer() {
        svr_.stop();
        thread_.join();
    }
    std::string url(std::size_t n) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/bytes/" + std::to_string(n);
    }

private:
    std::vector<char> block_;
    httplib::Server svr_;
    std::thread thread_;
    int port_ = 0;
};

GeneratedServer& server() {
    static GeneratedServer s;
    return s;
}

std::string self_path;

struct ChildRun {
    int exit_code = -1;
    long max_rss_kb = 0;
};

// Runs a program to its end and reads its peak resident set from wait4.
ChildRun run_measured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
    }
    ChildRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.max_rss_kb = ru.ru_maxrss;
    return r;
}

fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("clipmill-media-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void run_fetches(benchmark::State& state, bool ours) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * MiB;
    const std::string url = server().url(size);
    const fs::path target = bench_dir() / (ours ? "ours.mp4" : "curl.mp4");
    long peak_kb = 0;
    for (auto _ : state) {
        const ChildRun r = ours ? run_measured({self_path, "--fetch", url, target.string()})
                                : run_measured({"curl", "-s", "-f", "-o", target.string(), url});
        if (r.exit_code != 0 || fs::file_size(target) != size) {
            state.SkipWithError("download failed");
            break;
        }
        peak_kb = std::max(peak_kb, r.max_rss_kb);
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

// Sizes in MiB; the two tools take turns per size so both see the same
// machine state.
void register_benchmarks() {
    for (const int mib : {64, 256, 1024}) {
        for (const bool ours : {true, false}) {
            benchmark::RegisterBenchmark(ours ? "http_download" : "curl_program",
                                         [ours](benchmark::State& st) { run_fetches(st, ours); })
                ->Arg(mib)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return fetch_main(argv[2], argv[3]);
    self_path = fs::canonical("/proc/self/exe").string();
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
