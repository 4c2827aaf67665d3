// A log sink that keeps every line, for checking what the engine logged.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "core/log_sink.hpp"

namespace clipmill::testkit {

class RecordingLog : public LogSink {
public:
    void log(const std::string& msg) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(msg);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The lines that start with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace clipmill::testkit
