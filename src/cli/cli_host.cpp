#include "cli/cli_host.hpp"

#include <iostream>

namespace clipmill::cli {

CliHost::CliHost(LogSink& log, flow::FlowSite site) : log_(log), site_(std::move(site)) {}

void CliHost::add_driver(std::shared_ptr<Quittable> browser) {
    std::lock_guard lock(drivers_mutex_);
    drivers_.push_back(std::move(browser));
    // A stop that came while this browser was starting must still end it.
    if (shutdown_) {
        try {
            drivers_.back()->quit();
        } catch (...) {
        }
    }
}

void CliHost::show_error(const std::string& title, const std::string& text) {
    had_error_ = true;
    std::cerr << title << ": " << text << std::endl;
}

void CliHost::request_shutdown() {
    std::vector<std::shared_ptr<Quittable>> copy;
    {
        std::lock_guard lock(drivers_mutex_);
        shutdown_ = true;
        copy = drivers_;
    }
    for (auto& d : copy) {
        try {
            d->quit();
        } catch (...) {
        }
    }
}

}  // namespace clipmill::cli
