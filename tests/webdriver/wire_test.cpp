// The wire rules against a real loopback server that answers as told:
// W3C replies, error replies, replies that are not WebDriver at all, a
// server that is gone, and a transfer stopped from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "page_server.hpp"
#include "webdriver/wire.hpp"

namespace clipmill::webdriver {
namespace {

using namespace std::chrono_literals;

// Runs Wire against a loopback HTTP server and checks what each reply becomes: the JSON under
// "value", a BrowserError with a code, or a TimeoutError. The WireTest fixture sets up the routes,
// then starts the server; /canned answers with whatever status and body the test has put in
// canned_. Handlers run on the server's threads, so the request records and the release flag are
// guarded by mutex_. The proxy test uses a server of its own with a single route.
struct Canned {
    int status;
    std::string body;
};

class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The request body is spliced in unparsed as the value: {"n":3} comes back as
        // {"value":{"n":3}}. A body that was not valid JSON would spoil the reply too.
        server_.http().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.set_content(R"({"value":)" + req.body + "}", "application/json");
        });
        server_.http().Get("/canned", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            // Read without the mutex: tests change canned_ only between calls, and each call waits
            // for its reply.
            res.status = canned_.status;
            res.set_content(canned_.body, "application/json");
        });
        server_.http().Delete("/thing", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.set_content(R"({"value":"deleted"})", "application/json");
        });
        server_.http().Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The predicate covers early wake-ups and a flag raised before the wait began. Waiting
            // gives up the mutex, so other handlers can still record their requests.
            release_cv_.wait_for(lock, 20s, [this] { return released_; });
            res.set_content(R"({"value":null})", "application/json");
        });
        server_.start();
    }
    // The flag is raised and announced before the stop, so a handler still waiting in /hang can
    // finish at once instead of holding on for up to 20 s. The lock ends before the notify, so the
    // woken handler can take it.
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_cv_.notify_all();
        server_.stop();
    }
    // A client port stands for one connection, so the size of the set tells how many were opened.
    // /hang does not record its requests.
    void remember(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        client_ports_.insert(req.remote_port);
        methods_.push_back(req.method);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

    testkit::PageServer server_;
    Canned canned_{200, R"({"value":1})"};
    std::mutex mutex_;
    std::condition_variable release_cv_;
    bool released_ = false;
    std::set<int> client_ports_;
    std::vector<std::string> methods_;
};

TEST_F(WireTest, ValuesComeBackAndTheConnectionIsKept) {
    Wire w(base());
    const nlohmann::json body = {{"text", "Xin chào \"thế giới\""}, {"n", 3}};
    // Larger bodies must not wait for a "100 Continue" either.
    const nlohmann::json big = {{"text", std::string(5000, 'x')}};
    // Parsed JSON is compared, so key order and spacing in the sent text do not matter.
    EXPECT_EQ(w.post("/echo", body), body);
    EXPECT_EQ(w.post("/echo", big), big);
    EXPECT_EQ(w.get("/canned"), 1);
    EXPECT_EQ(w.del("/thing"), "deleted");
    // The records are written from server threads, so they are read under the same lock.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(client_ports_.size(), 1u) << "each command opened a new connection";
    EXPECT_EQ(methods_, (std::vector<std::string>{"POST", "POST", "GET", "DELETE"}));
}

TEST_F(WireTest, RepliesAreCheckedAgainstTheW3CShape) {
    struct Case {
        const char* name;
        Canned reply;
        const char* code;  // nullptr: a value comes back
        bool timeout_kind;
    };
    // The HTTP status alone does not settle the outcome: a 404 with a proper error object keeps
    // its own code, while a 200 without "value" is INVALID_REPLY.
    const std::vector<Case> cases = {
        {"null value", {200, R"({"value":null})"}, nullptr, false},
        {"no such element", {404, R"({"value":{"error":"no such element","message":"gone","stacktrace":""}})"}, "no such element", false},
        {"stale", {404, R"({"value":{"error":"stale element reference","message":"m"}})"}, "stale element reference", false},
        {"timeout", {500, R"({"value":{"error":"timeout","message":"page load"}})"}, "timeout", true},
        {"script timeout stays its own kind", {500, R"({"value":{"error":"script timeout","message":"m"}})"}, "script timeout", false},
        {"invalid session", {404, R"({"value":{"error":"invalid session id","message":"m"}})"}, "invalid session id", false},
        {"not JSON", {200, "<html>hello</html>"}, INVALID_REPLY, false},
        {"no value", {200, R"({"status":0})"}, INVALID_REPLY, false},
        {"not an object", {200, R"([1,2])"}, INVALID_REPLY, false},
        {"error without code", {500, R"({"value":{"message":"m"}})"}, INVALID_REPLY, false},
        {"error with plain value", {500, R"({"value":"broken"})"}, INVALID_REPLY, false},
        {"error page", {502, "Bad Gateway"}, INVALID_REPLY, false},
    };
    Wire w(base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        canned_ = c.reply;
        // A row without a code expects a null value, not an exception.
        if (!c.code) {
            EXPECT_TRUE(w.get("/canned").is_null());
            continue;
        }
        try {
            w.get("/canned");
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const TimeoutError& e) {
            // This handler comes before the BrowserError one so that a timeout is seen as its own
            // type. "timeout" must land here, "script timeout" in the handler below.
            EXPECT_TRUE(c.timeout_kind);
            EXPECT_EQ(e.code(), c.code);
        } catch (const BrowserError& e) {
            EXPECT_FALSE(c.timeout_kind);
            EXPECT_EQ(e.code(), c.code);
        }
    }
    canned_ = {404, R"({"value":{"error":"no such element","message":"không thấy phần tử"}})"};
    try {
        w.get("/canned");
    } catch (const BrowserError& e) {
        // what() is the bare message from the reply, with its UTF-8 bytes intact and no code
        // added.
        EXPECT_STREQ(e.what(), "không thấy phần tử");
    }
}

TEST_F(WireTest, AServerThatIsGoneIsALostSession) {
    // The address is taken while the server still runs. Wire is then built outside the try, so
    // only the request may throw, not the constructor. TearDown stops the server a second time.
    const std::string url = base();
    server_.stop();
    Wire w(url);
    try {
        w.get("/canned");
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.code(), SESSION_LOST);
        EXPECT_TRUE(e.session_lost());
    }
}

TEST_F(WireTest, AbortFlagStopsATransferUnderWayAndEveryLaterCall) {
    // Wire gets the flag's address, so the flag is declared first and outlives it.
    std::atomic<bool> abort{false};
    Wire w(base(), &abort);
    std::string code;
    std::chrono::steady_clock::time_point ended;
    // The thread writes code and ended without a lock; they are read only after join, which makes
    // those writes visible.
    std::thread owner([&] {
        try {
            w.get("/hang");
            code = "returned";
        } catch (const BrowserError& e) {
            code = e.code();
        }
        ended = std::chrono::steady_clock::now();
    });
    // Gives the request time to reach /hang, so that the flag meets a transfer already under way.
    std::this_thread::sleep_for(300ms);
    const auto raised = std::chrono::steady_clock::now();
    abort = true;
    owner.join();
    EXPECT_EQ(code, SESSION_LOST);
    // libcurl looks at the flag at least about once a second; the server
    // would have held the reply for 20 s.
    EXPECT_LT(ended - raised, 5s);
    // The flag is still raised, so even a route that answers at once must throw.
    EXPECT_THROW(w.get("/canned"), BrowserError);
}

TEST(WireProxy, AProxyFromTheEnvironmentIsNotUsedForTheDriver) {
    testkit::PageServer server;
    server.http().Get("/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value":{"ready":true}})", "application/json");
    });
    server.start();
    // A proxy that does not exist: going through it would fail.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    // Built after the variables are set, so they are in place both for the constructor and for the
    // request.
    Wire w("http://127.0.0.1:" + std::to_string(server.port()));
    nlohmann::json v;
    // Catches a failure here so that the variables are still removed and do not reach later tests
    // in this process.
    EXPECT_NO_THROW(v = w.get("/status"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(v.value("ready", false), true);
}

}  // namespace
}  // namespace clipmill::webdriver
