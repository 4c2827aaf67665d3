// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the program's terminal)
// turned into a call on the UI thread, so that they end the program the way
// "Dừng & Thoát" does instead of killing it with its browsers still running.
// The handler only writes the signal's number to a pipe; a socket notifier
// on the UI thread reads it and makes the call (no Qt call from a handler).
#pragma once
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace clipmill::app {

class StopSignals {
public:
    // On the UI thread, with a QCoreApplication. Installs the handlers; a
    // second StopSignals while one lives throws. Where the platform has no
    // such signals nothing is installed.
    explicit StopSignals(std::function<void(int)> on_stop);
    // Puts the previous handlers back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void drain();

    std::function<void(int)> on_stop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// "SIGTERM", "SIGINT", "SIGHUP", else "tín hiệu {sig}".
std::string stop_signal_name(int sig);

// Writes to a closed pipe (`clipmill | head`) must fail with an error the
// writer ignores instead of ending the process. Nothing to do on Windows.
void ignore_broken_pipe();

}  // namespace clipmill::app
