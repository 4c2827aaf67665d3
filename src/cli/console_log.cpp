#include "cli/console_log.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "core/eol.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::cli {

ConsoleLog::ConsoleLog() : file_(std::filesystem::path(LOG_DIR) / "app.log") {
    ensure_dir(LOG_DIR);
    std::ofstream f(file_, std::ios::binary | std::ios::app);
    if (!f) throw std::runtime_error("cannot open the log file " + u8string(file_));
}

void ConsoleLog::log(const std::string& msg) {
    std::lock_guard lock(mutex_);
    try {
        std::cout << msg << '\n' << std::flush;
    } catch (...) {
    }
    // A message's own line breaks become the platform's line ends in the file.
    std::string line;
    line.reserve(msg.size() + 2);
    for (char c : msg) {
        if (c == '\n') line += PLATFORM_EOL;
        else line += c;
    }
    line += PLATFORM_EOL;
    std::ofstream f(file_, std::ios::binary | std::ios::app);
    if (f) f << line;
}

}  // namespace clipmill::cli
