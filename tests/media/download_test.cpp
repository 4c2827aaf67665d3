// http_download against real servers on 127.0.0.1: cpp-httplib for ordinary
// responses and TLS, a bare socket server for cut, stalled and lying ones.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/download.hpp"
#include "raw_server.hpp"
#include "recording_log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;
using namespace std::chrono_literals;
using testkit::RawServer;
using testkit::RecordingLog;

namespace {

// Deterministic bytes, different per seed, so a mix of two bodies shows.
std::string pattern(std::size_t n, unsigned seed = 1) {
    // The first two terms repeat every 256 bytes. The shift adds one for each 4096, so a block
    // that is lost, doubled or moved by a few KiB shows as well: with seed 1, byte 0 is 101 and
    // byte 4096 is 102.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 101 + (i >> 12)) & 0xff);
    return s;
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, not as an error, so a comparison with
    // non-empty bytes also shows that the file exists.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what was there. The temporary stream closes at the end of the statement, so the bytes
// are in the file before the next line of the test runs.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// An httplib server on 127.0.0.1, listening on its own thread while in scope.
class LocalServer {
public:
    // Takes the server from outside so that the TLS tests can pass an SSLServer and use the rest
    // unchanged.
    explicit LocalServer(std::unique_ptr<httplib::Server> svr = std::make_unique<httplib::Server>())
        : svr_(std::move(svr)) {}
    // The thread runs inside *svr_ and a joinable std::thread must not be destroyed, so both are
    // wound up before the members go.
    ~LocalServer() { stop(); }
    httplib::Server& operator*() { return *svr_; }
    httplib::Server* operator->() { return svr_.get(); }
    // Returns void because ASSERT_GT needs that. A failed assertion leaves this function only, not
    // the test that called it.
    void start() {
        // The system picks a free port, and it is known before the thread starts, so url() is
        // right as soon as start() returns.
        port_ = svr_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The loop after this waits until the server runs; without it a test could send its
        // request, or call stop(), before there is anything to answer or to stop.
        thread_ = std::thread([this] { svr_->listen_after_bind(); });
        while (!svr_->is_running()) std::this_thread::sleep_for(1ms);
    }
    void stop() {
        // Makes stop() harmless when the server never started or was stopped before, as when the
        // destructor follows an explicit call.
        if (thread_.joinable()) {
            svr_->stop();
            thread_.join();
        }
    }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string url(const std::string& path) const { return url("http", path); }

private:
    std::unique_ptr<httplib::Server> svr_;
    std::thread thread_;
    // Set by start(); an address built before that would name port 0.
    int port_ = 0;
};

// Serves /bytes/<n>/<seed> from a content provider in pieces of 64 KiB,
// optionally pausing between pieces, plus the error and odd responses.
void add_routes(httplib::Server& svr, std::chrono::milliseconds pause = 0ms) {
    svr.Get(R"(/bytes/(\d+)/(\d+))", [pause](const httplib::Request& req, httplib::Response& res) {
        const std::size_t n = std::stoul(req.matches[1]);
        const unsigned seed = static_cast<unsigned>(std::stoul(req.matches[2]));
        // The provider below runs after this handler has returned, so the body is shared with it
        // and not left on the handler's stack.
        auto body = std::make_shared<std::string>(pattern(n, seed));
        res.set_content_provider(n, "video/mp4", [body, pause](size_t offset, size_t length, httplib::DataSink& sink) {
            if (pause.count()) std::this_thread::sleep_for(pause);
            // length is what remains to be sent. A body of 70000 bytes goes out as 65536 and then
            // 4464.
            const size_t piece = std::min<size_t>(length, 65536);
            return sink.write(body->data() + offset, piece);
        });
    });
    svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    svr.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("boom", "text/plain");
    });
    svr.Get("/unavailable", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
    });
    // Two hops with different statuses lead to /bytes/70000/9. Both addresses are relative, so the
    // same routes stay on https when a TLS server has them.
    svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop", 301); });
    svr.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bytes/70000/9", 302); });
    svr.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "video/mp4"); });
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        // The partial file is created beside the target, so the folder must exist before a
        // download. dir is a member and therefore set up before this runs.
        fs::create_directories(DOWNLOADS_DIR());
        target = u8string(DOWNLOADS_DIR() / "Prompt3.mp4");
        // Asked of the code under test, not spelled out here. The name carries the process id, so
        // it fits downloads made in this process and not those of a child.
        part = media::partial_path_for(target);
    }

    testkit::TempWorkDir dir{"download"};
    RecordingLog log;
    std::string target;
    std::string part;
};

// A refused connection: a port that was free a moment ago, with nobody
// listening on it now.
std::string closed_port_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was left at 0, so bind let the system choose one. getsockname writes the real
    // number into addr, and it must be read before the socket is closed.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is held in network byte order and has to be turned round before it is printed.
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
}

}  // namespace

TEST_F(Download, StreamsTheBodyToTheTargetAndLogsIt) {
    LocalServer server;
    add_routes(*server);
    server.start();
    // 5255225 bytes: the server sends 80 full pieces of 65536 and a last one of 12345.
    const std::size_t size = 5 * 1048576 + 12345;  // several chunks and a remainder

    EXPECT_TRUE(media::http_download(server.url("/bytes/" + std::to_string(size) + "/1"), target, log, "Varrow"));
    EXPECT_EQ(read_file(target), pattern(size, 1));
    EXPECT_FALSE(fs::exists(part));
    // Comparing the whole list also shows that a successful download logs one line and no more.
    // The line has the file name without its folder.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Varrow] Tải xong: Prompt3.mp4"});
}

TEST_F(Download, FollowsRedirects) {
    LocalServer server;
    add_routes(*server);
    server.start();
    EXPECT_TRUE(media::http_download(server.url("/moved"), target, log, "T"));
    // Seed 9 occurs only in the address of the last hop, so these bytes prove that both redirects
    // were followed.
    EXPECT_EQ(read_file(target), pattern(70000, 9));
}

TEST_F(Download, FailuresLeaveNoPartialFileAndNoTarget) {
    LocalServer server;
    add_routes(*server);
    server.start();
    struct Case {
        std::string url;
        std::string error_part;  // expected inside the logged error
    };
    const std::vector<Case> cases = {
        {server.url("/missing"), "404"},
        {server.url("/broken"), "500"},
        {server.url("/unavailable"), "503"},
        {server.url("/empty"), "empty"},  // an empty file would be taken as a finished video
        {closed_port_url(), ""},
        {"ftp://127.0.0.1/video.mp4", ""},
    };
    for (const auto& c : cases) {
        // Planted before each case, so the cleanup is also tested where no byte ever arrives, as
        // with the refused connection.
        write_file(part, "left over from a crash");
        RecordingLog one;
        EXPECT_FALSE(media::http_download(c.url, target, one, "Varrow", 20s)) << c.url;
        EXPECT_FALSE(fs::exists(part)) << c.url;
        EXPECT_FALSE(fs::exists(target)) << c.url;
        // One failure, one line: retries or inner steps must not add lines of their own.
        ASSERT_EQ(one.lines().size(), 1u) << c.url;
        const std::string line = one.lines()[0];
        EXPECT_EQ(line.rfind("[Varrow] HTTP download lỗi: ", 0), 0u) << line;
        EXPECT_GT(line.size(), std::string("[Varrow] HTTP download lỗi: ").size()) << "the error has a text";
        // A case whose error_part has no text matches here in any event; for it, the length check
        // above is the one that counts.
        EXPECT_NE(line.find(c.error_part), std::string::npos) << line;
    }
}

TEST_F(Download, AnExistingTargetIsReplacedOnSuccessAndKeptOnFailure) {
    LocalServer server;
    add_routes(*server);
    server.start();
    write_file(target, "old video");
    // The failure comes first, while the old file is still there to be lost; the success after it
    // then shows that the old file does not stand in the way.
    EXPECT_FALSE(media::http_download(server.url("/missing"), target, log, "T"));
    EXPECT_EQ(read_file(target), "old video");
    EXPECT_TRUE(media::http_download(server.url("/bytes/1000/4"), target, log, "T"));
    EXPECT_EQ(read_file(target), pattern(1000, 4));
}

TEST_F(Download, AStalePartialFileIsEmptiedAndMovedIntoPlace) {
    LocalServer server;
    add_routes(*server);
    server.start();
    write_file(part, pattern(300000, 7));  // longer than the new body: must not survive at its end
    EXPECT_TRUE(media::http_download(server.url("/bytes/2000/5"), target, log, "T"));
    EXPECT_EQ(read_file(target), pattern(2000, 5));
    EXPECT_FALSE(fs::exists(part));
}

// A folder in the target's place stands for a target that stays held (on
// Windows a player refuses the replace the same way): a body that arrived
// whole is kept beside it, never thrown away; one that frees up within the
// patience takes its place.
TEST_F(Download, AWholeBodyIsKeptBesideATargetThatCannotBeReplaced) {
    LocalServer server;
    add_routes(*server);
    server.start();
    const std::string kept = u8string(DOWNLOADS_DIR() / "Prompt3.new.mp4");
    media::DownloadOptions o;
    // Long enough to show by the clock that the replace was tried again, short enough for a test.
    o.replace_patience = 700ms;

    // A folder with something in it can neither be replaced by renaming a file over it nor removed
    // by a plain remove.
    fs::create_directories(fs::path(target) / "inside");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = media::download_file(server.url("/bytes/1000/1"), target, o);
    // The download counts as a success although the target was not replaced: the body is whole,
    // and kept_as says where it is.
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms) << "the replace was not tried for the whole patience";
    EXPECT_EQ(r.kept_as, kept);
    EXPECT_NE(r.replace_error.find("Prompt3.mp4"), std::string::npos) << r.replace_error;
    EXPECT_EQ(read_file(kept), pattern(1000, 1));
    EXPECT_EQ(r.bytes, 1000);
    // The obstacle itself must be left untouched, contents included.
    EXPECT_TRUE(fs::is_directory(fs::path(target) / "inside"));
    EXPECT_FALSE(fs::exists(part));

    // The obstacle goes away while the download waits: the target gets it.
    o.replace_patience = 20s;
    std::thread freer([&] {
        // The folder goes after 400 ms, well inside the 20 s, so the download gets through only if
        // it keeps trying.
        std::this_thread::sleep_for(400ms);
        fs::remove_all(target);
    });
    const auto r2 = media::download_file(server.url("/bytes/2000/2"), target, o);
    // Joined before the checks: a std::thread still joinable at the end of its scope ends the
    // whole program.
    freer.join();
    EXPECT_TRUE(r2.ok()) << r2.error;
    // An empty kept_as means that the body is under the target's own name.
    EXPECT_TRUE(r2.kept_as.empty()) << r2.kept_as;
    EXPECT_EQ(read_file(target), pattern(2000, 2));
    EXPECT_FALSE(fs::exists(part));
}

// The caller's check sees the complete file before it takes the target's
// place; a body it refuses is a failure that may pass and goes nowhere.
TEST_F(Download, ABodyTheCheckRefusesNeverReachesTheTarget) {
    LocalServer server;
    add_routes(*server);
    server.start();
    write_file(target, "old video");
    std::string seen;
    media::DownloadOptions o;
    // The check returns a text to refuse the file and no value to accept it; the text becomes the
    // error of the result.
    o.check = [&](const fs::path& p) -> std::optional<std::string> {
        seen = read_file(p);
        return std::string("not a video");
    };
    const auto r = media::download_file(server.url("/bytes/300000/6"), target, o);
    EXPECT_EQ(r.failure, media::DownloadFailure::Transient);
    EXPECT_EQ(r.error, "not a video");
    // The check read all 300000 bytes, so nothing was still waiting in a write buffer when it was
    // called.
    EXPECT_EQ(seen, pattern(300000, 6));
    EXPECT_EQ(read_file(target), "old video");
    EXPECT_FALSE(fs::exists(part));

    // The same options with a check that accepts: the old video is now replaced.
    o.check = [](const fs::path&) { return std::optional<std::string>(); };
    EXPECT_TRUE(media::download_file(server.url("/bytes/3000/6"), target, o).ok());
    EXPECT_EQ(read_file(target), pattern(3000, 6));
}

TEST_F(Download, ABodyOverItsLimitFailsForGood) {
    // 2000 bytes are 7d0 in hex, the size given before each chunk below. Three pieces make 6000
    // and pass the limit of 5000. The chunked reply announces no total, so there the limit has to
    // be applied while data arrives: 4000 is still allowed, the third chunk is too much. A body of
    // exactly the limit passes.
    const std::string piece = pattern(2000, 5);
    const struct {
        const char* name;
        std::string reply;
        std::int64_t limit;
        bool ok;
    } cases[] = {
        {"announced over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + piece + piece + piece, 5000,
         false},
        {"chunked past the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + piece + "\r\n7d0\r\n" + piece +
             "\r\n7d0\r\n" + piece + "\r\n0\r\n\r\n",
         5000, false},
        {"exactly at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + piece + piece, 4000, true},
    };
    for (const auto& c : cases) {
        // Sends the prepared reply whatever was asked, so the headers reach the client exactly as
        // written.
        RawServer server([&](RawServer&, int fd, const std::string&) { RawServer::send_all(fd, c.reply); });
        media::DownloadOptions o;
        o.max_bytes = c.limit;
        const auto r = media::download_file(server.url("/index.json"), target, o);
        EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << r.error;
        if (!c.ok) {
            // Permanent and not Transient: the same address would send too much again.
            EXPECT_EQ(r.failure, media::DownloadFailure::Permanent) << c.name;
            EXPECT_NE(r.error.find(std::to_string(c.limit)), std::string::npos) << c.name << ": " << r.error;
            EXPECT_FALSE(fs::exists(target)) << c.name;
        }
        EXPECT_FALSE(fs::exists(part)) << c.name;
        // The case that succeeds leaves a file, which would upset a later check that none exists.
        // Removing a file that is not there is no error.
        fs::remove(target);
    }
}

// The partial file is open for the whole transfer while other threads start
// browsers and ffmpeg: a child started then must not hold it.
TEST_F(Download, AChildStartedDuringATransferDoesNotHoldThePartialFile) {
    // Held in an optional so that the server can be ended in the middle of the test by reset().
    std::optional<RawServer> server;
    server.emplace([](RawServer& s, int fd, const std::string&) {
        // Announces 100000 bytes and sends 30000, so the client keeps the partial file open,
        // waiting for the rest.
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(30000));
        s.wait_for_stop(60s);
    });
    const std::string url = server->url("/v.mp4");
    // The result is not used, as this transfer is bound to fail. The thread must be joined before
    // any ASSERT can leave the test.
    std::thread transfer([&] { media::download_file(url, target); });
    // A bound on the wait: a transfer that never starts fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto part_size = [&] {
        // The form with an error code answers 0 while the file does not exist yet; the other form
        // would throw.
        std::error_code ec;
        const auto n = fs::file_size(part, ec);
        return ec ? 0 : n;
    };
    while (part_size() < 30000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const auto under_way = part_size();
    // /proc/self is the process that reads it, here the ls just started, so the listing shows the
    // descriptors this child holds. It has to run before the server is reset, while the transfer
    // is still open.
    const auto listing = proc::run_capture("ls", {"-l", "/proc/self/fd/"});
    server.reset();  // ends the held response; the transfer fails
    transfer.join();
    // Checked only now because an ASSERT before the join would leave a running thread behind.
    ASSERT_EQ(under_way, 30000u) << "the transfer did not get under way";
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_NE(listing.out.find("/dev/null"), std::string::npos) << "the listing shows no descriptors:\n" << listing.out;
    EXPECT_EQ(listing.out.find("Prompt3.mp4.part"), std::string::npos) << listing.out;
}

// A disk that takes nothing more: the error is the system's own, and it is
// known for what it is (later downloads would fail the same way).
TEST_F(Download, AFullDiskIsToldApartFromOtherFailures) {
    LocalServer server;
    add_routes(*server);
    server.start();
    // On Linux every write to /dev/full fails with ENOSPC. Opening the partial file follows the
    // link, so the download meets a full disk without one being filled.
    fs::create_symlink("/dev/full", part);
    const auto r = media::download_file(server.url("/bytes/1000/1"), target);
    EXPECT_EQ(r.failure, media::DownloadFailure::LocalWrite);
    // Two error codes are equal only if both number and category agree, so the system's error must
    // reach the result unchanged and in the generic category.
    EXPECT_EQ(r.local_error, std::error_code(ENOSPC, std::generic_category()));
    EXPECT_TRUE(r.storage_exhausted());
    EXPECT_FALSE(fs::exists(target));
    // A refused request is also a failure, but must not be taken for a lack of space.
    const auto refused = media::download_file(server.url("/missing"), target);
    EXPECT_FALSE(refused.storage_exhausted());
}

// The body is flushed to the disk before the rename gives it the target's
// name; a crash in between otherwise leaves an empty video under that name.
// Watched in a process of its own through its system calls.
TEST_F(Download, TheBodyIsOnTheDiskBeforeItTakesTheTargetsName) {
    LocalServer server;
    add_routes(*server);
    server.start();
    const std::string trace = u8string(dir.path() / "trace.txt");
    // -f follows the threads of the program too, and the filter keeps only the calls that open,
    // flush or rename.
    const auto run = proc::run_capture("strace", {"-f", "-qq", "-e", "trace=open,openat,fsync,fdatasync,rename,renameat,renameat2",
                                                  "-o", trace, CLIPMILL_DOWNLOAD_ONCE, server.url("/bytes/200000/3"),
                                                  target});
    // strace ends with the exit code of the program it ran, so 0 also says that the download
    // succeeded.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(read_file(target), pattern(200000, 3));

    // "PID openat(AT_FDCWD, ".../Prompt3.mp4.<pid>.part", O_WRONLY|...) = FD",
    // possibly split by another thread into "<unfinished ...>" and
    // "<... openat resumed>) = FD".
    std::ifstream in(trace);
    std::vector<std::string> calls;
    // The position in this list stands for the order of the calls; the comparison at the end rests
    // on it.
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // The partial file carries the downloading process's id between the
    // target's name and ".part".
    const auto names_part = [](const std::string& l) {
        return l.find("Prompt3.mp4.") != std::string::npos && l.find(".part\"") != std::string::npos;
    };
    std::string part_fd;
    int synced_at = -1, renamed_at = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        const std::string& l = calls[i];
        // O_WRONLY picks the open that writes the body and passes over one that only reads the
        // file.
        const bool opens_part = l.find("open") != std::string::npos && names_part(l) &&
                                l.find("O_WRONLY") != std::string::npos;
        if (opens_part && part_fd.empty()) {
            std::string result = l;
            // Without " = " the call was interrupted in the log, and its result stands on the next
            // line that resumes an open. The search goes forward until it finds one.
            for (int j = i + 1; result.find(" = ") == std::string::npos && j < static_cast<int>(calls.size()); ++j) {
                if (calls[j].find("open") != std::string::npos && calls[j].find("resumed>") != std::string::npos) result = calls[j];
            }
            // Takes what follows the last " = " and keeps the leading digits: "= 7" gives 7. A
            // failed open gives -1, which has no leading digit, so part_fd stays empty and the
            // next open is tried.
            part_fd = result.substr(result.rfind(" = ") + 3);
            part_fd = part_fd.substr(0, part_fd.find_first_not_of("0123456789"));
        }
        // Takes the first flush after the open. The closing parenthesis belongs to the search, as
        // descriptor 7 would otherwise also match 70.
        if (!part_fd.empty() && synced_at < 0 &&
            (l.find("fsync(" + part_fd + ")") != std::string::npos ||
             l.find("fdatasync(" + part_fd + ")") != std::string::npos)) {
            synced_at = i;
        }
        // Only a rename that names the partial file counts, not others the program may make.
        if (l.find("rename") != std::string::npos && names_part(l)) renamed_at = i;
    }
    ASSERT_FALSE(part_fd.empty()) << "no open of the partial file in the trace";
    ASSERT_GE(renamed_at, 0) << "no rename in the trace";
    // Needed beside the comparison below: with no flush at all synced_at stays -1, which is
    // smaller than any position and would pass there.
    EXPECT_GE(synced_at, 0) << "the partial file was never flushed to the disk";
    EXPECT_LT(synced_at, renamed_at) << "the flush came after the rename";
}

TEST_F(Download, AnUnwritablePartialFileFails) {
    LocalServer server;
    add_routes(*server);
    server.start();
    // The folder in the middle does not exist, so the partial file cannot be opened even though
    // the server would send a good body.
    const std::string elsewhere = u8string(dir.path() / "no such folder" / "Prompt1.mp4");
    EXPECT_FALSE(media::http_download(server.url("/bytes/1000/1"), elsewhere, log, "T"));
    ASSERT_EQ(log.lines().size(), 1u);
    // The log has to name the file that could not be written, and that is the partial one, not the
    // target.
    EXPECT_NE(log.lines()[0].find(u8string(u8path(media::partial_path_for(elsewhere)).filename())), std::string::npos)
        << log.lines()[0];
}

TEST_F(Download, BrokenBodiesFail) {
    // Each handler breaks the response in its own way after part of the body.
    struct Case {
        const char* what;
        RawServer::Handler handler;
    };
    // 40000 bytes, 9c40 in hex. The handlers hold this string by reference, so it has to outlive
    // the cases.
    const std::string half = pattern(40000, 3);
    const std::vector<Case> cases = {
        {"connection cut before Content-Length is reached",
         [&](RawServer&, int fd, const std::string&) {
             RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half);
         }},
        {"chunked body cut before its last chunk",
         [&](RawServer&, int fd, const std::string&) {
             // The one chunk is complete, and only the closing chunk of size 0 is missing. Without
             // it a client cannot know that the body has ended, so the data must not count as
             // whole.
             RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9c40\r\n" + half + "\r\n");
         }},
        {"HTTP/1.0 body shorter than announced",
         [&](RawServer&, int fd, const std::string&) {
             // Short by a single byte: 40000 sent, 40001 announced.
             RawServer::send_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: 40001\r\nConnection: close\r\n\r\n" + half);
         }},
        {"Content-Length zero",
         [&](RawServer&, int fd, const std::string&) {
             RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
         }},
        {"close-delimited empty body",
         [&](RawServer&, int fd, const std::string&) {
             // With neither a length nor chunks, closing the connection is a proper end of the
             // body. Nothing is wrong at the HTTP level, so the failure has to come from the rule
             // that an empty file is no download.
             RawServer::send_all(fd, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n");
         }},
    };
    for (const auto& c : cases) {
        RawServer server(c.handler);
        // Written anew for each case, so that every kind of broken body is shown to spare the file
        // already there.
        write_file(target, "old video");
        RecordingLog one;
        EXPECT_FALSE(media::http_download(server.url("/v.mp4"), target, one, "T")) << c.what;
        EXPECT_EQ(read_file(target), "old video") << c.what;
        EXPECT_FALSE(fs::exists(part)) << c.what;
        ASSERT_EQ(one.lines().size(), 1u) << c.what;
        EXPECT_EQ(one.lines()[0].rfind("[T] HTTP download lỗi: ", 0), 0u) << one.lines()[0];
    }
}

TEST_F(Download, AServerThatFallsSilentPastTheLimitFails) {
    struct Case {
        const char* what;
        RawServer::Handler handler;
    };
    // The limit has to cover both waits: the one for the first byte of the answer and the one
    // between two parts of the body.
    const std::vector<Case> cases = {
        {"silent in the middle of the body",
         [](RawServer& s, int fd, const std::string&) {
             RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(30000));
             // Holds the connection open and silent. The wait ends early when the server is
             // destroyed at the end of the round, so the 60 s are not spent.
             s.wait_for_stop(60s);
         }},
        {"silent before the status line",
         [](RawServer& s, int, const std::string&) { s.wait_for_stop(60s); }},
    };
    for (const auto& c : cases) {
        RawServer server(c.handler);
        RecordingLog one;
        // Limit of 2 s against a silence of up to 60 s: the failure has to come from the client's
        // own clock.
        EXPECT_FALSE(media::http_download(server.url("/v.mp4"), target, one, "T", 2s)) << c.what;
        EXPECT_FALSE(fs::exists(part)) << c.what;
        EXPECT_FALSE(fs::exists(target)) << c.what;
        ASSERT_EQ(one.lines().size(), 1u) << c.what;
        EXPECT_NE(one.lines()[0].find("HTTP download lỗi"), std::string::npos) << one.lines()[0];
    }
}

TEST_F(Download, ASlowButSteadyTransferIsNotCutByTheLimit) {
    // Twelve pieces 400 ms apart: 4.4 s in all against a 2 s limit, which
    // holds for each wait for data, not for the whole transfer.
    const std::string body = pattern(12 * 1000, 8);
    RawServer server([&](RawServer& s, int fd, const std::string&) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (std::size_t i = 0; i < 12; ++i) {
            // No wait before the first piece, so twelve pieces have eleven pauses of 400 ms. If
            // the server is being stopped meanwhile, the handler gives up.
            if (i && s.wait_for_stop(400ms)) return;
            // A failed send means that the client has gone, and there is no point in going on.
            if (!RawServer::send_all(fd, std::string_view(body).substr(i * 1000, 1000))) return;
        }
    });
    EXPECT_TRUE(media::http_download(server.url("/v.mp4"), target, log, "T", 2s));
    EXPECT_EQ(read_file(target), body);
}

TEST_F(Download, TwoDownloadsToOneTargetLeaveOneWholeFile) {
    LocalServer server;
    add_routes(*server, 5ms);  // slow enough for the two transfers to overlap
    server.start();
    // 3145745 bytes are 48 full pieces and one of 17. With 5 ms before each, a transfer takes
    // about a quarter of a second at least, time enough for the other to run beside it.
    const std::size_t size = 3 * 1048576 + 17;
    std::atomic<int> ok{0};
    std::atomic<bool> go{false};
    // Both downloads run in one process for one target and so have the same partial path. The seed
    // in the address tells their bodies apart, which is how a mix would show.
    auto fetch = [&](unsigned seed) {
        while (!go) std::this_thread::yield();
        if (media::http_download(server.url("/bytes/" + std::to_string(size) + "/" + std::to_string(seed)), target,
                                 log, "T" + std::to_string(seed))) {
            ++ok;
        }
    };
    std::thread a(fetch, 1), b(fetch, 2);
    // Both threads spin until this is set, so neither gets ahead while the other is still being
    // started.
    go = true;
    a.join();
    b.join();
    // Neither may fail because of the other. Which body is left depends on who finishes last, so
    // either is accepted, as long as it is whole.
    EXPECT_EQ(ok.load(), 2);
    const std::string got = read_file(target);
    EXPECT_TRUE(got == pattern(size, 1) || got == pattern(size, 2)) << "the target holds a mix or a cut body";
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(Download, HttpsWithAnUntrustedCertificateIsRefused) {
    const fs::path key = dir.path() / "key.pem";
    const fs::path cert = dir.path() / "cert.pem";
    // A self-signed certificate whose alternative name is the address used. The name fits, so what
    // remains to refuse is that nobody trusts the issuer.
    const auto made = proc::run_capture(
        "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    LocalServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    // False if the key or the certificate could not be loaded, which would make the refusal below
    // mean something else.
    ASSERT_TRUE(server->is_valid());
    add_routes(*server);
    server.start();
    const std::string url = server.url("https", "/bytes/1000/1");

    // The server itself works: a client that skips verification gets the body.
    {
        std::string body;
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        // curl_easy_setopt takes variable arguments and cannot convert a lambda, so the plus sign
        // turns it into a plain function pointer.
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(p, s * n);
            // Any other count tells curl that the write failed and ends the transfer.
            return s * n;
        });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
        curl_easy_cleanup(c);
        ASSERT_EQ(body, pattern(1000, 1));
    }

    EXPECT_FALSE(media::http_download(url, target, log, "T"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(part));
    ASSERT_EQ(log.lines().size(), 1u);
    // The log must name the real reason, so that this failure is not mistaken for a server that is
    // down.
    EXPECT_NE(log.lines()[0].find("certificate"), std::string::npos) << log.lines()[0];
}

// With https required, neither the address nor any redirect may be plain
// http: a redirect away from https is refused before a byte is asked of the
// plain server. The test's own certificate is trusted through ca_file.
TEST_F(Download, HttpsOnlyHoldsForTheAddressAndEveryRedirect) {
    const fs::path key = dir.path() / "key.pem";
    const fs::path cert = dir.path() / "cert.pem";
    const auto made = proc::run_capture(
        "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    // Counted on the server's threads and read by the test, hence atomic.
    std::atomic<int> plain_requests{0};
    LocalServer plain;
    add_routes(*plain);
    // Called for each request the plain server has answered, so an unchanged count shows that it
    // was not asked.
    plain->set_logger([&](const httplib::Request&, const httplib::Response&) { ++plain_requests; });
    // Started before the TLS server gets its routes, since the redirect below needs this server's
    // port.
    plain.start();

    LocalServer tls(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    ASSERT_TRUE(tls->is_valid());
    add_routes(*tls);
    const std::string plain_body = plain.url("/bytes/1000/2");
    // The redirect names the full address, because a relative one would stay on https.
    tls->Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_body, 302); });
    tls.start();

    const struct {
        const char* name;
        std::string url;
        bool https_only;
        bool ok;
    } cases[] = {
        {"https throughout", tls.url("https", "/moved"), true, true},
        {"a redirect to http", tls.url("https", "/to-plain"), true, false},
        {"a plain http address", plain_body, true, false},
        {"the same redirect without the rule", tls.url("https", "/to-plain"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is compared within one case, so requests made in another do not matter.
        const int before = plain_requests.load();
        media::DownloadOptions o;
        o.https_only = c.https_only;
        // With the certificate trusted, a refusal can only come from the rule on https. The last
        // case uses the same redirect without the rule and must succeed, which shows that the
        // redirect itself works.
        o.ca_file = cert.string();
        const auto r = media::download_file(c.url, target, o);
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_EQ(r.failure, media::DownloadFailure::Permanent);
            EXPECT_NE(r.error.find("https"), std::string::npos) << r.error;
            // A failed result is not enough: the request must not have been sent in the clear at
            // all.
            EXPECT_EQ(plain_requests.load(), before) << "the plain server was asked";
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_FALSE(fs::exists(part));
        // The first case leaves a file that would break the check for a missing target in the
        // second.
        fs::remove(target);
    }
}
