// A WebDriver round trip as the program makes it most often, a find and a
// script, through our client, and the same two requests through bare libcurl
// (one kept-alive handle, no JSON work) against the same session: the
// difference is what our client adds.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "flow/browser_start.hpp"
#include "webdriver/browser.hpp"
#include "webdriver/chrome_browser.hpp"

namespace {

using namespace clipmill;
using namespace clipmill::webdriver;

// Both round trips look for this button by its id, so a new id here also has to go into FIND_BODY
// and our_round_trip.
const char* const PAGE = R"(<!doctype html><html><body>
<div><span>một</span><button id="go">Bấm</button></div></body></html>)";

// The JSON form of the two calls in our_round_trip. If one side changes alone, the browser does
// different work for each and the difference no longer measures the client.
const std::string FIND_BODY = R"({"using":"xpath","value":"//button[@id='go']"})";
const std::string SCRIPT_BODY = R"({"script":"return document.title.length;","args":[]})";

// Shared fixture: a local page server and a headless browser with that page open. `chrome` points
// into the object that `browser` owns and is valid as long as that one lives.
struct World {
    httplib::Server server;
    std::thread server_thread;
    std::filesystem::path profile;
    std::shared_ptr<Browser> browser;
    ChromeBrowser* chrome = nullptr;

    World() {
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(PAGE, "text/html; charset=utf-8");
        });
        // Binding first makes the port known before the thread starts. listen_after_bind then
        // blocks until stop(), hence a thread of its own.
        const int port = server.bind_to_any_port("127.0.0.1");
        server_thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

        // The port in the name keeps this folder apart from that of a bench running at the same
        // time. The driver's folder lies inside it, so one remove_all clears both.
        profile = std::filesystem::temp_directory_path() / ("clipmill-bench-" + std::to_string(port));
        StartOptions o;
        o.chrome_args = {"--user-data-dir=" + profile.string(), "--headless=new", "--disable-gpu",
                         "--disable-dev-shm-usage"};
        // Chrome does not start as root with its sandbox on.
        if (flow::running_as_root()) o.chrome_args.push_back("--no-sandbox");
        o.driver_dir = profile / "driver";
        browser = Browser::start(o);
        chrome = dynamic_cast<ChromeBrowser*>(browser.get());
        browser->navigate("http://127.0.0.1:" + std::to_string(port) + "/");
    }
    // The browser quits before its profile folder is removed, and stop() makes listen_after_bind
    // return so that join() can end. The error_code form keeps a failed removal from throwing out
    // of the destructor.
    ~World() {
        browser->quit();
        server.stop();
        server_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }
};

World& world() {
    // Built on the first call, so the benchmarks share one browser start; torn down at program
    // exit.
    static World w;
    return w;
}

// Write callback for libcurl. A reply may arrive in several pieces, hence the append; returning a
// count other than size * n would abort the transfer.
size_t keep(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// The two requests by bare libcurl: one kept-alive handle, bodies prepared
// once, replies kept as bytes.
class BareRoundTrip {
public:
    // Joins the session our client already opened, so both sides drive the same browser and page.
    explicit BareRoundTrip(World& w) {
        const std::string session = w.chrome->driver_url() + "/session/" + w.chrome->session_id();
        find_url_ = session + "/element";
        script_url_ = session + "/execute/sync";
        h_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(h_, CURLOPT_PROXY, "");
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &reply_);
        curl_easy_setopt(h_, CURLOPT_POST, 1L);
    }
    ~BareRoundTrip() {
        // libcurl does not copy the header list, so it has to stay alive until the last transfer
        // is over.
        curl_slist_free_all(headers_);
        curl_easy_cleanup(h_);
    }
    bool run() {
        reply_.clear();
        curl_easy_setopt(h_, CURLOPT_URL, find_url_.c_str());
        // libcurl keeps this pointer without copying the body; the namespace-level string outlives
        // the request.
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, FIND_BODY.c_str());
        if (curl_easy_perform(h_) != CURLE_OK) return false;
        curl_easy_setopt(h_, CURLOPT_URL, script_url_.c_str());
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, SCRIPT_BODY.c_str());
        return curl_easy_perform(h_) == CURLE_OK;
    }

private:
    std::string find_url_, script_url_, reply_;
    CURL* h_;
    curl_slist* headers_;
};

void our_round_trip(Browser& b) {
    // Static, so building the locator is not paid for in each iteration.
    static const By go = By::xpath("//button[@id='go']");
    Element e = b.find(go);
    nlohmann::json v = b.execute("return document.title.length;");
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(v);
}

void BM_OurClient_FindAndScript(benchmark::State& state) {
    // Taken before the loop, which keeps the browser's start out of the timed part.
    Browser& b = *world().browser;
    for (auto _ : state) our_round_trip(b);
}

void BM_BareLibcurl_FindAndScript(benchmark::State& state) {
    BareRoundTrip bare(world());
    for (auto _ : state) {
        if (!bare.run()) state.SkipWithError("request failed");
    }
}

// Both round trips in every iteration, timed apart: slow swings of a busy
// machine hit both alike, so the ratio holds up where separate runs do not.
void BM_Paired_OverheadOfOurClient(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    BareRoundTrip bare(world());
    Browser& b = *world().browser;
    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (!bare.run()) state.SkipWithError("request failed");
        const auto t1 = clock::now();
        our_round_trip(b);
        const auto t2 = clock::now();
        bare_s += std::chrono::duration<double>(t1 - t0).count();
        ours_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bare_s / n * 1e6;
    state.counters["ours_us"] = ours_s / n * 1e6;
    // With 2.0 s bare and 2.5 s ours this gives 25 %; the guard avoids a division by zero when
    // nothing was timed.
    state.counters["overhead_pct"] = bare_s > 0 ? (ours_s - bare_s) / bare_s * 100.0 : 0.0;
}

// Best run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that a busy machine weighs on both alike.
BENCHMARK(BM_BareLibcurl_FindAndScript)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// Wall time, because the work happens in the driver and Chrome while this process mostly waits;
// its own CPU time would miss that.
BENCHMARK(BM_OurClient_FindAndScript)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Paired_OverheadOfOurClient)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
