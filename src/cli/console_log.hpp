// The command line's log sink: every message to standard output at once and
// appended to logs/app.log, one line per message, as the window does.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>

#include "core/log_sink.hpp"

namespace clipmill::cli {

class ConsoleLog : public LogSink {
public:
    // Makes the log folder and the (possibly empty) log file; throws when it can't.
    ConsoleLog();
    void log(const std::string& msg) override;

private:
    std::mutex mutex_;
    std::filesystem::path file_;
};

}  // namespace clipmill::cli
