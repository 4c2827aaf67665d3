// Test helpers for browser tests: a loopback HTTP server for hand-made
// fixture pages, and a log sink that keeps its lines.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.hpp"

namespace httplib {
class Server;
}

namespace clipmill::testkit {

// Serves pages put in with put() at 127.0.0.1 on a free port.
class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // Serves `html` (UTF-8) at `path` ("/cards" ...).
    void put(const std::string& path, const std::string& html);
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pages_;
};

// Keeps every logged line; any thread.
class LineLog : public LogSink {
public:
    void log(const std::string& msg) override;
    std::vector<std::string> lines() const;
    bool has(const std::string& line) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace clipmill::testkit
