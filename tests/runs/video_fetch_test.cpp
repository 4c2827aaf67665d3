// A ready video's download is tried again when it failed for a reason that
// may pass, and given up at once when it cannot. Real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "prompts/prompt_item.hpp"
#include "raw_server.hpp"
#include "recording_log.hpp"
#include "runs/sidecar.hpp"
#include "runs/video_fetch.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// One of the simulator's clips: a real MP4, as Flow serves.
const std::string BODY = read_file(fs::path(CLIPMILL_SIM_CLIPS_DIR) / "clip1.mp4");
const std::string OTHER_CLIP = read_file(fs::path(CLIPMILL_SIM_CLIPS_DIR) / "clip2.mp4");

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
        {"a sign-in page once", 1,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 30\r\nConnection: close\r\n\r\n"
         "<!DOCTYPE html><p>Sign in</p>\n",
         true, 2},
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

// What a video address can give besides a video, each with a success status
// and a whole transfer: tried again like any failure that may pass, and
// never put in the prompt's place.
TEST(VideoFetch, ABodyThatIsNoVideoIsTriedAgainAndNeverKept) {
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
    } cases[] = {
        {"an HTML page", "text/html", "<!DOCTYPE html><html><body>Your session has expired.</body></html>"},
        {"a poster image", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, 'i')},
        {"a video cut where it was stored", "video/mp4", BODY.substr(0, BODY.size() * 3 / 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempWorkDir work("fetch-not-video");
        ensure_dir(DOWNLOADS_DIR());
        std::atomic<int> requests{0};
        testkit::RawServer server([&](testkit::RawServer&, int fd, const std::string&) {
            ++requests;
            testkit::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type +
                                                 "\r\nContent-Length: " + std::to_string(c.body.size()) +
                                                 "\r\nConnection: close\r\n\r\n" + c.body);
        });
        testkit::RecordingLog log;
        runs::FetchRequest req;
        req.index = 2;
        req.url = server.url("/videos/v2.mp4");
        req.target = target_path_for_index(2);
        req.who = "Varrow";
        write_file(u8path(req.target), "the video of an earlier run");
        const auto r = runs::fetch_video(req, quick(), log, nullptr);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.failure, media::DownloadFailure::Transient);
        EXPECT_EQ(requests.load(), 3);
        EXPECT_EQ(read_file(u8path(req.target)), "the video of an earlier run");
        EXPECT_FALSE(fs::exists(u8path(req.target + ".part")));
        EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "Prompt2.new.mp4"));
        EXPECT_EQ(log.starting_with("[Varrow] HTTP download lỗi: ").size(), 3u);
    }
}

// A folder in the target's place stands for a target held by a player: the
// paid video is kept beside it with a line telling the user what to do, and
// the next run's look at the prompt moves it into place once it can.
TEST(VideoFetch, AVideoWhoseTargetIsHeldIsKeptBesideAndMovedInLater) {
    testkit::TempWorkDir work("fetch-held");
    ensure_dir(DOWNLOADS_DIR());
    testkit::RawServer server([](testkit::RawServer&, int fd, const std::string&) {
        testkit::RawServer::send_all(fd, ok_reply());
    });
    testkit::RecordingLog log;
    runs::FetchRequest req;
    req.index = 4;
    req.url = server.url("/videos/v4.mp4");
    req.target = target_path_for_index(4);
    req.who = "Varrow";
    const fs::path target = u8path(req.target);
    const fs::path kept = DOWNLOADS_DIR() / "Prompt4.new.mp4";
    fs::create_directories(target / "held");
    auto t = quick();
    t.replace_patience = runs::Secs(0.4);
    runs::RunRecord record("logs/runs");

    const auto r = runs::fetch_video(req, t, log, &record);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(u8path(r.kept_as), kept);
    runs::FetchedVideo v;
    v.index = 4;
    v.prompt = "Mưa rơi trên phố cổ";
    v.target = req.target;
    v.url = req.url;
    runs::keep_fetched_video(v, r, "Varrow", log, record);
    EXPECT_EQ(read_file(kept), BODY);
    EXPECT_EQ(log.starting_with("[Varrow] Tải xong: Prompt4.new.mp4").size(), 1u);
    const auto told = log.starting_with("[Varrow] Không thay được Prompt4.mp4 (");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("video mới được giữ ở Prompt4.new.mp4. Hãy đóng trình phát"), std::string::npos) << told[0];
    const auto side = runs::read_sidecar(req.target);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->bytes, static_cast<std::int64_t>(BODY.size()));

    // Still held at the next run: the prompt has its video and is not made again.
    log.clear();
    EXPECT_TRUE(runs::video_in_place(req.target, "Varrow", log));
    EXPECT_EQ(log.starting_with("[Varrow] Chưa thay được Prompt4.mp4").size(), 1u);
    EXPECT_TRUE(fs::exists(kept));

    // Let go of: moved into place.
    fs::remove_all(target);
    log.clear();
    EXPECT_TRUE(runs::video_in_place(req.target, "Varrow", log));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Varrow] Đã đưa Prompt4.new.mp4 vào chỗ Prompt4.mp4."});
    EXPECT_EQ(read_file(target), BODY);
    EXPECT_FALSE(fs::exists(kept));

    // A later download that reaches the target leaves no older video aside.
    write_file(kept, "an older video kept aside");
    const auto again = runs::fetch_video(req, t, log, &record);
    ASSERT_TRUE(again.ok() && again.kept_as.empty()) << again.error << again.kept_as;
    runs::keep_fetched_video(v, again, "Varrow", log, record);
    EXPECT_FALSE(fs::exists(kept));
}

// A resuming run judges an existing video: an empty file, or one short of
// its sidecar that is no whole MP4, is made again; a whole MP4 of another
// size (a video the user cut or re-encoded) is the user's and is kept.
TEST(VideoFetch, AResumingRunMakesAgainAVideoWhoseSizeIsNotItsSidecars) {
    testkit::TempWorkDir work("fetch-resume");
    ensure_dir(DOWNLOADS_DIR());
    const struct {
        const char* name;
        std::optional<std::string> video;
        std::optional<std::int64_t> sidecar_bytes;
        bool in_place;
        const char* line;  // the start of the one line logged, if any
    } cases[] = {
        {"whole, as its sidecar says", BODY, static_cast<std::int64_t>(BODY.size()), true, nullptr},
        {"empty, sidecar written", std::string(), static_cast<std::int64_t>(BODY.size()), false,
         "[Varrow] Prompt5.mp4 rỗng (0 byte): tệp ghi dở hoặc hỏng, tạo lại."},
        {"short of its sidecar", BODY.substr(0, 100), static_cast<std::int64_t>(BODY.size()), false,
         "[Varrow] Prompt5.mp4 có 100 byte nhưng Prompt5.json ghi "},
        {"empty, no sidecar", std::string(), std::nullopt, false, "[Varrow] Prompt5.mp4 rỗng (0 byte)"},
        {"no sidecar (an older program's video)", BODY, std::nullopt, true, nullptr},
        {"a whole MP4 of another size (edited by the user)", OTHER_CLIP, static_cast<std::int64_t>(BODY.size()), true,
         "[Varrow] Prompt5.mp4 khác cỡ ghi trong Prompt5.json nhưng là video MP4 nguyên vẹn: giữ nguyên."},
        {"no video", std::nullopt, std::nullopt, false, nullptr},
    };
    const std::string target = target_path_for_index(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(u8path(target));
        fs::remove(u8path(runs::sidecar_path_for(target)));
        if (c.video) write_file(u8path(target), *c.video);
        if (c.sidecar_bytes) {
            runs::Sidecar side;
            side.index = 5;
            side.prompt = "p";
            side.bytes = *c.sidecar_bytes;
            runs::write_sidecar(target, side);
        }
        testkit::RecordingLog log;
        EXPECT_EQ(runs::video_in_place(target, "Varrow", log), c.in_place);
        if (c.line) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].rfind(c.line, 0), 0u) << log.lines()[0];
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// The merge joins a row's video only when its sidecar does not name another
// prompt: a line inserted since would otherwise put another prompt's video
// in this row's place.
TEST(VideoFetch, OnlyARowsOwnVideoIsJoined) {
    testkit::TempWorkDir work("fetch-own");
    ensure_dir(DOWNLOADS_DIR());
    const struct {
        const char* name;
        const char* row_text;
        std::optional<std::string> sidecar_prompt;
        bool joined;
    } cases[] = {
        {"its own prompt's video", "a red fox", std::string("a red fox"), true},
        {"another prompt's video", "a red fox", std::string("a grey owl"), false},
        {"no sidecar (an older program's video)", "a red fox", std::nullopt, true},
        {"a row without its text (merge without the prompt file)", "", std::string("a grey owl"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = target_path_for_index(3);
        fs::remove(u8path(runs::sidecar_path_for(target)));
        write_file(u8path(target), BODY);
        if (c.sidecar_prompt) {
            runs::Sidecar side;
            side.index = 3;
            side.prompt = *c.sidecar_prompt;
            runs::write_sidecar(target, side);
        }
        const auto kept = runs::items_with_their_own_videos({{3, c.row_text, target}});
        EXPECT_EQ(kept.size(), c.joined ? 1u : 0u);
    }
}
