// chromedriver as a child process: found, started on a free port, polled
// until ready, and ended by its id together with its browsers.
#include "webdriver/service.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/paths.hpp"
#include "core/search_path.hpp"
#include "webdriver/errors.hpp"
#include "webdriver/wire.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace clipmill::webdriver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#if defined(_WIN32)
constexpr const char* DRIVER_FILE = "chromedriver.exe";
#else
constexpr const char* DRIVER_FILE = "chromedriver";
#endif

// Time the driver gets to close its browsers after a polite request; a
// browser shutting down cleanly writes its profile (the sign-in cookies).
constexpr auto STOP_GRACE = 3s;
// A port taken by someone else between our probe and the driver's bind makes
// the driver exit at once; a fresh port then almost surely works.
constexpr int START_ATTEMPTS = 3;

[[noreturn]] void fail_start(const std::string& what) { throw BrowserError("session not created", what); }

}  // namespace

fs::path find_chromedriver(const fs::path& explicit_path) {
    std::error_code ec;
    if (!explicit_path.empty()) {
        if (fs::is_regular_file(explicit_path, ec)) return explicit_path;
        fail_start("chromedriver not found: " + u8string(explicit_path));
    }
    const fs::path bundled = resource_path(DRIVER_FILE);
    if (fs::is_regular_file(bundled, ec)) return bundled;
    if (auto found = which("chromedriver")) return u8path(*found);
    fail_start("chromedriver not found beside the program nor on the search path");
}

int free_loopback_port() {
#if defined(_WIN32)
    // libcurl's global set-up has started Winsock already; doing it again is
    // counted and harmless.
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) fail_start("cannot open a socket to find a free port");
#else
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) fail_start("cannot open a socket to find a free port");
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
#if defined(_WIN32)
    ::closesocket(s);
    WSACleanup();
#else
    ::close(s);
#endif
    if (port == 0) fail_start("cannot find a free loopback port");
    return port;
}

DriverService::DriverService(std::unique_ptr<proc::Child> child, std::string url)
    : child_(std::move(child)), url_(std::move(url)) {}

DriverService::~DriverService() { stop(); }

long DriverService::pid() const { return child_->pid(); }

bool DriverService::running() { return !stopped_ && child_->running(); }

void DriverService::stop() {
    if (stopped_) return;
    stopped_ = true;
    child_->stop(STOP_GRACE);
    if (own_driver_file_.empty()) return;
    // Windows frees a program's file a moment after the program has ended.
    std::error_code ec;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (fs::remove(own_driver_file_, ec) || !ec) return;
        std::this_thread::sleep_for(100ms);
    }
}

void DriverService::remove_when_stopped(const fs::path& driver_file) { own_driver_file_ = driver_file; }

namespace {

constexpr int BUSY_RETRIES = 20;
constexpr auto BUSY_PAUSE = 10ms;

bool text_file_busy(const std::system_error& e) {
#if defined(ETXTBSY)
    return e.code().value() == ETXTBSY;
#else
    return false;
#endif
}

}  // namespace

namespace {

// Where the owner of a listening port cannot be asked, a driver that could
// not bind its port has exited well within this time of its start.
constexpr auto BIND_SETTLE = 1s;

// Whether the ready answer on `port` came from `service`'s own driver. A
// driver that finds the port taken exits, and one that finds only its IPv4
// address taken goes on listening on IPv6 alone; either way another
// program's server answers on 127.0.0.1, and a session sent there would
// drive that program's browser.
bool answer_is_our_own(DriverService& service, int port, std::chrono::steady_clock::time_point spawned) {
    if (!service.running()) return false;
    if (const auto mine = proc::listens_on_loopback(service.pid(), port)) return *mine;
    while (std::chrono::steady_clock::now() - spawned < BIND_SETTLE) {
        if (!service.running()) return false;
        std::this_thread::sleep_for(20ms);
    }
    return service.running();
}

}  // namespace

std::unique_ptr<DriverService> DriverService::start(const fs::path& driver, const fs::path& log_file,
                                                    std::chrono::milliseconds ready_timeout, int fixed_port) {
    std::string last_problem;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        const int port = fixed_port > 0 ? fixed_port : free_loopback_port();
        std::unique_ptr<proc::Child> child;
        for (int busy_tries = 0; !child; ++busy_tries) {
            try {
                // The driver ends with this program, even a killed one, so no driver
                // is left holding a browser that nobody will ever quit.
                child = proc::Child::spawn(u8string(driver), {"--port=" + std::to_string(port)}, log_file,
                                           /*end_with_parent=*/true);
            } catch (const std::system_error& e) {
                // Another browser of this program writing its driver copy at the
                // moment a child is forked leaves that child holding the file open
                // for writing until it execs; the kernel then refuses to run the
                // file ("text file busy") for that short moment only.
                if (text_file_busy(e) && busy_tries < BUSY_RETRIES) {
                    std::this_thread::sleep_for(BUSY_PAUSE * (busy_tries + 1));
                    continue;
                }
                fail_start("cannot start chromedriver (" + u8string(driver) + "): " + e.what());
            }
        }
        const auto spawned = std::chrono::steady_clock::now();
        std::unique_ptr<DriverService> service(new DriverService(std::move(child), "http://127.0.0.1:" + std::to_string(port)));

        Wire probe(service->url());
        probe.set_connect_timeout(500ms);
        probe.set_request_timeout(2s);
        const auto deadline = std::chrono::steady_clock::now() + ready_timeout;
        auto pause = 10ms;
        bool exited = false;
        bool foreign = false;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                const nlohmann::json v = probe.get("/status");
                if (v.is_object() && v.value("ready", false)) {
                    if (answer_is_our_own(*service, port, spawned)) return service;
                    foreign = true;
                    break;
                }
                last_problem = "chromedriver is not ready: " + v.dump();
            } catch (const BrowserError& e) {
                last_problem = e.what();
            }
            if (!service->running()) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::milliseconds>(pause * 2, 500ms);
        }
        service->stop();
        if (foreign) {
            last_problem = "another program answers on port " + std::to_string(port);
            continue;
        }
        if (!exited) fail_start("chromedriver did not get ready in time: " + last_problem);
        last_problem = "chromedriver exited at start";
    }
    fail_start(last_problem + " (" + u8string(driver) + ")");
}

}  // namespace clipmill::webdriver
