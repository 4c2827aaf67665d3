// A bare TCP server on 127.0.0.1 whose handler writes whatever bytes it likes:
// responses cut in the middle, stalls, lying Content-Length headers.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace clipmill::testkit {

class RawServer {
public:
    // The handler gets the connected socket and the request head; the socket
    // is closed when it returns.
    using Handler = std::function<void(RawServer& server, int fd, const std::string& request)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;

    // Sends all bytes; false once the peer has gone.
    static bool send_all(int fd, std::string_view bytes);
    // Sleeps up to `d`, returning early (true) once the server is stopping.
    bool wait_for_stop(std::chrono::milliseconds d);

private:
    void accept_loop();

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace clipmill::testkit
