// A loopback HTTP server for the browser tests: 127.0.0.1 on a free port,
// handlers registered by the test, served on a thread of its own.
#pragma once
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace clipmill::testkit {

class PageServer {
public:
    PageServer() = default;
    ~PageServer() { stop(); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    httplib::Server& http() { return server_; }
    // Binds 127.0.0.1:0 and starts serving; handlers may be added before.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace clipmill::testkit
