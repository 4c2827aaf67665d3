// The chromedriver service: a child process on a free loopback port, ready
// once its /status says so, ended (with the browsers it started) by its id.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/process.hpp"

namespace clipmill::webdriver {

// The driver to use: `explicit_path` when given, else "chromedriver" in the
// program's resource folder, else on the search path. Throws BrowserError
// ("session not created") when there is none.
std::filesystem::path find_chromedriver(const std::filesystem::path& explicit_path = {});

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int free_loopback_port();

class DriverService {
public:
    // Starts `driver` and waits until it reports ready. Throws BrowserError
    // ("session not created") when it cannot be started or never gets ready.
    // Only our own driver's answer counts as ready, never that of another
    // program listening on the port. `port` 0 takes a free one for each
    // try; another is used as it is (tests).
    static std::unique_ptr<DriverService> start(const std::filesystem::path& driver,
                                                const std::filesystem::path& log_file = {},
                                                std::chrono::milliseconds ready_timeout = std::chrono::seconds(30),
                                                int port = 0);
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    const std::string& url() const { return url_; }  // "http://127.0.0.1:<port>"
    long pid() const;
    bool running();
    // Ends the driver and whatever it started: terminate, wait, then kill.
    // Repeated calls are harmless.
    void stop();
    // A driver file of this service's own (a copy made because the shared
    // one was running): removed once the driver has stopped, so such copies
    // do not pile up one per browser start.
    void remove_when_stopped(const std::filesystem::path& driver_file);

private:
    DriverService(std::unique_ptr<proc::Child> child, std::string url);

    std::unique_ptr<proc::Child> child_;
    std::string url_;
    bool stopped_ = false;
    std::filesystem::path own_driver_file_;
};

}  // namespace clipmill::webdriver
