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

const char* const PAGE = R"(<!doctype html><html><body>
<div><span>một</span><button id="go">Bấm</button></div></body></html>)";

const std::string FIND_BODY = R"({"using":"xpath","value":"//button[@id='go']"})";
const std::string SCRIPT_BODY = R"({"script":"return document.title.length;","args":[]})";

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
        const int port = server.bind_to_any_port("127.0.0.1");
        server_thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

        profile = std::filesystem::temp_directory_path() / ("clipmill-bench-" + std::to_string(port));
        StartOptions o;
        o.chrome_args = {"--user-data-dir=" + profile.string(), "--headless=new", "--disable-gpu",
                         "--disable-dev-shm-usage"};
        if (flow::running_as_root()) o.chrome_args.push_back("--no-sandbox");
        o.driver_dir = profile / "driver";
        browser = Browser::start(o);
        chrome = dynamic_cast<ChromeBrowser*>(browser.get());
        browser->navigate("http://127.0.0.1:" + std::to_string(port) + "/");
    }
    ~World() {
        browser->quit();
        server.stop();
        server_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void BM_OurClient_FindAndScript(benchmark::State& state) {
    Browser& b = *world().browser;
    const By go = By::xpath("//button[@id='go']");
    for (auto _ : state) {
        Element e = b.find(go);
        nlohmann::json v = b.execute("return document.title.length;");
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(v);
    }
}

size_t keep(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

void BM_BareLibcurl_FindAndScript(benchmark::State& state) {
    World& w = world();
    const std::string session = w.chrome->driver_url() + "/session/" + w.chrome->session_id();
    const std::string find_url = session + "/element";
    const std::string script_url = session + "/execute/sync";
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    std::string reply;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    for (auto _ : state) {
        reply.clear();
        curl_easy_setopt(h, CURLOPT_URL, find_url.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, FIND_BODY.c_str());
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("find failed");
        curl_easy_setopt(h, CURLOPT_URL, script_url.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, SCRIPT_BODY.c_str());
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("script failed");
        benchmark::DoNotOptimize(reply);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

// Best run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that a busy machine weighs on both alike.
BENCHMARK(BM_BareLibcurl_FindAndScript)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_OurClient_FindAndScript)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
