// A ready video's download is tried again when it failed for a reason that
// may pass, and given up at once when it cannot. Real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <filesystem>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "prompts/prompt_item.hpp"
#include "raw_server.hpp"
#include "recording_log.hpp"
#include "runs/video_fetch.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
namespace fs = std::filesystem;

namespace {

const std::string BODY(5000, 'v');

std::string ok_reply() {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY.size()) + "\r\nConnection: close\r\n\r\n" + BODY;
}

runs::RunTimings quick() {
    runs::RunTimings t;
    t.download_retry_first = runs::Secs(0.2);
    t.download_retry_second = runs::Secs(0.4);
    t.grab_src = runs::Secs(1);
    return t;
}

}  // namespace

TEST(VideoFetch, PassingFailuresAreTriedAgainLastingOnesAreNot) {
    const struct {
        const char* name;
        int failures;              // replies that fail before a good one
        const char* failing_reply; // what a failing request gets
        bool ok;
        int requests;
    } cases[] = {
        {"cut body once", 1, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\nhalf", true, 2},
        {"server error twice", 2, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         true, 3},
        {"server error always", 99,
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 3},
        {"not found", 99, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("fetch");
        ensure_dir(DOWNLOADS_DIR());
        std::atomic<int> requests{0};
        testkit::RawServer server([&](testkit::RawServer&, int fd, const std::string&) {
            const int n = ++requests;
            testkit::RawServer::send_all(fd, n <= c.failures ? c.failing_reply : ok_reply());
        });
        testkit::RecordingLog log;
        runs::FetchRequest req;
        req.index = 4;
        req.url = server.url("/videos/v4.mp4");
        req.target = target_path_for_index(4);
        req.who = "Varrow";
        runs::RunRecord record("logs/runs");
        const auto r = runs::fetch_video(req, quick(), log, &record);

        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(requests.load(), c.requests);
        const auto lines = log.lines();
        const int retries = c.requests - 1;
        int retry_lines = 0, error_lines = 0;
        for (const auto& l : lines) {
            retry_lines += l.rfind("[Varrow] Tải lại Prompt4 sau ", 0) == 0;
            error_lines += l.rfind("[Varrow] HTTP download lỗi: ", 0) == 0;
        }
        EXPECT_EQ(retry_lines, retries) << "one line per try";
        EXPECT_EQ(error_lines, c.requests - (c.ok ? 1 : 0));
        EXPECT_FALSE(fs::exists(u8path(media::partial_path_for(req.target))));
        if (c.ok) {
            EXPECT_EQ(r.sha256, sha256_hex(BODY));
            EXPECT_EQ(r.bytes, static_cast<std::int64_t>(BODY.size()));
            EXPECT_EQ(sha256_of_file(u8path(req.target)).value_or("?"), sha256_hex(BODY));
        } else {
            EXPECT_FALSE(fs::exists(u8path(req.target)));
        }
    }
}

// A stop during the wait before a retry ends the fetch at once.
TEST(VideoFetch, AStopEndsTheWaitBeforeARetry) {
    testkit::TempWorkDir work("fetch-stop");
    ensure_dir(DOWNLOADS_DIR());
    testkit::RawServer server([](testkit::RawServer&, int fd, const std::string&) {
        testkit::RawServer::send_all(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    testkit::RecordingLog log;
    std::atomic<bool> cancel{false};
    runs::FetchRequest req;
    req.index = 1;
    req.url = server.url("/v.mp4");
    req.target = target_path_for_index(1);
    req.who = "Varrow";
    req.cancel = &cancel;
    auto t = quick();
    t.download_retry_first = runs::Secs(30);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = runs::fetch_video(req, t, log, nullptr);
    stopper.join();
    EXPECT_EQ(r.failure, media::DownloadFailure::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
