/*
 * Runs an HTTP server on a thread of its own and answers each GET from a map of pages that the
 * test thread fills with put(). One mutex guards the map, since both threads reach it. LineLog
 * keeps its lines under a lock in the same way.
 */
#include "fixture_server.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

namespace clipmill::testkit {

FixtureServer::FixtureServer() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const auto it = pages_.find(req.path);
        if (it == pages_.end()) {
            res.status = 404;
            res.set_content("<!doctype html><title>404</title>", "text/html; charset=utf-8");
            return;
        }
        res.set_content(it->second, "text/html; charset=utf-8");
    });
    // Binding comes before the thread starts, so the port is known once the constructor returns
    // and url() can use it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fixture server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FixtureServer::~FixtureServer() {
    // stop() ends listen_after_bind(), without which join() would wait for ever.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FixtureServer::put(const std::string& path, const std::string& html) {
    std::lock_guard lock(mutex_);
    pages_[path] = html;
}

std::string FixtureServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LineLog::log(const std::string& msg) {
    std::lock_guard lock(mutex_);
    lines_.push_back(msg);
}

std::vector<std::string> LineLog::lines() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later log() calls cannot change it.
    return lines_;
}

bool LineLog::has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void LineLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace clipmill::testkit
