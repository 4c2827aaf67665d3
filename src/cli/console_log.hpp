// The command line's log sink: every message to standard output at once and
// appended to logs/app.log, one line per message, as the window does.
//
// On a terminal a run also keeps one status line below the log: it is
// rewritten in place ("\r", the text, erase to the end of the row), taken away
// before each log line and drawn again after it, so a log line never shares a
// row with it. Standard output that is no terminal (a pipe, a file) never sees
// it: no carriage return, no escape sequence, only the log lines.
//
// A line that carries a raw system or Chrome error gets one more line after
// it, in both places: what the user can do about it (advice.hpp).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/log_sink.hpp"

namespace clipmill::cli {

class ConsoleLog : public LogSink {
public:
    // Makes the log folder and the (possibly empty) log file; throws when it can't.
    ConsoleLog();
    ~ConsoleLog() override;
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    void log(const std::string& msg) override;

    // Turns the status line on; the caller has made sure standard output is
    // a terminal (stdout_takes_status_line).
    void enable_status_line();
    bool has_status_line() const;
    // Any thread. Shows `text` as the status line. Redraws are spaced at
    // least STATUS_REDRAW_GAP apart; a text that comes sooner is drawn when
    // the gap has passed (or with the next log line), the latest one winning.
    void set_status(const std::string& text);
    // Takes the status line away for good (the run has ended).
    void end_status();
    // For a process about to end at once: takes the status line away unless
    // another thread is writing right now (it never waits for one).
    void drop_status_now();

    // A line for standard error; on a terminal the status line is taken away
    // around it, since both streams share the screen.
    void error_line(const std::string& msg);

    // Any thread. From now on no line gets advice (see advice_for): after a
    // stop at once, the errors of quit browsers are the stop's own doing.
    void stop_advising() { advising_ = false; }

    static constexpr std::chrono::milliseconds STATUS_REDRAW_GAP{250};

private:
    using Clock = std::chrono::steady_clock;

    void draw_status_locked();
    void clear_status_locked();
    void redraw_loop();

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::atomic<bool> advising_{true};

    std::condition_variable wake_;
    bool status_on_ = false;
    bool shown_ = false;       // a status text is on the screen now
    std::string status_;       // the latest text
    std::string drawn_;        // the text last drawn
    Clock::time_point last_draw_{};
    bool stop_redraw_ = false;
    std::thread redraw_;
};

}  // namespace clipmill::cli
