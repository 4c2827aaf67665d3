#include "cli/console_log.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "cli/advice.hpp"
#include "cli/terminal.hpp"
#include "core/eol.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::cli {

namespace {

// Carriage return, then erase from the cursor to the end of the row.
constexpr const char* CLEAR_ROW = "\r\x1b[K";

}  // namespace

ConsoleLog::ConsoleLog() : file_(std::filesystem::path(LOG_DIR) / "app.log") {
    ensure_dir(LOG_DIR);
    errno = 0;
    std::ofstream f(file_, std::ios::binary | std::ios::app);
    if (!f) {
        // The system's reason is kept as it is: the advice after it reads it.
        const int err = errno;
        throw std::runtime_error("Không mở được file nhật ký " + u8string(file_) +
                                 (err ? ": " + std::generic_category().message(err) : std::string(".")));
    }
}

ConsoleLog::~ConsoleLog() { end_status(); }

void ConsoleLog::log(const std::string& message) {
    // An engine line that carries a raw error is followed by what to do
    // about it, on the screen and in the file alike.
    const std::string msg = advising_.load() ? with_advice(message) : message;
    std::lock_guard lock(mutex_);
    try {
        if (shown_) std::cout << CLEAR_ROW;
        std::cout << msg << '\n';
        if (shown_) {
            shown_ = false;
            draw_status_locked();
        }
        std::cout << std::flush;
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

void ConsoleLog::enable_status_line() {
    std::lock_guard lock(mutex_);
    if (status_on_ || redraw_.joinable()) return;
    status_on_ = true;
    // A text held back by the redraw gap must still reach the screen when no
    // further update or log line comes for a while (every prompt generating).
    redraw_ = std::thread([this] { redraw_loop(); });
}

bool ConsoleLog::has_status_line() const {
    std::lock_guard lock(mutex_);
    return status_on_;
}

void ConsoleLog::set_status(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!status_on_) return;
    status_ = text;
    if (Clock::now() - last_draw_ >= STATUS_REDRAW_GAP) {
        try {
            draw_status_locked();
            std::cout << std::flush;
        } catch (...) {
        }
    }
}

void ConsoleLog::end_status() {
    {
        std::lock_guard lock(mutex_);
        if (shown_) {
            try {
                clear_status_locked();
                std::cout << std::flush;
            } catch (...) {
            }
        }
        status_on_ = false;
        stop_redraw_ = true;
    }
    wake_.notify_all();
    if (redraw_.joinable() && redraw_.get_id() != std::this_thread::get_id()) redraw_.join();
}

void ConsoleLog::drop_status_now() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (shown_) {
        try {
            clear_status_locked();
            std::cout << std::flush;
        } catch (...) {
        }
    }
    status_on_ = false;
}

void ConsoleLog::error_line(const std::string& msg) {
    std::lock_guard lock(mutex_);
    try {
        const bool was_shown = shown_;
        if (was_shown) {
            clear_status_locked();
            std::cout << std::flush;
        }
        std::cerr << (advising_.load() ? with_advice(msg) : msg) << std::endl;
        if (was_shown) {
            draw_status_locked();
            std::cout << std::flush;
        }
    } catch (...) {
    }
}

void ConsoleLog::draw_status_locked() {
    if (!status_on_ || status_.empty()) return;
    std::cout << CLEAR_ROW << fit_to_row(status_, stdout_columns());
    shown_ = true;
    drawn_ = status_;
    last_draw_ = Clock::now();
}

void ConsoleLog::clear_status_locked() {
    std::cout << CLEAR_ROW;
    shown_ = false;
}

void ConsoleLog::redraw_loop() {
    std::unique_lock lock(mutex_);
    while (!stop_redraw_) {
        wake_.wait_for(lock, STATUS_REDRAW_GAP);
        if (stop_redraw_ || !status_on_) continue;
        if (status_ != drawn_ && Clock::now() - last_draw_ >= STATUS_REDRAW_GAP) {
            try {
                draw_status_locked();
                std::cout << std::flush;
            } catch (...) {
            }
        }
    }
}

}  // namespace clipmill::cli
