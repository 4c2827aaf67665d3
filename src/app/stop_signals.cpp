/*
 * A signal handler writes the signal's number as one byte into a pipe, and a Qt notifier on the
 * read end wakes the event loop, which drains the pipe and calls the stop callback. The pipe and
 * the previous handlers are process-wide globals, so one watcher can live at a time.
 */
#include "app/stop_signals.hpp"

#include <stdexcept>
#include <system_error>

#include <QSocketNotifier>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace clipmill::app {

std::string stop_signal_name(int sig) {
#if !defined(_WIN32)
    switch (sig) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: break;
    }
#endif
    return "tín hiệu " + std::to_string(sig);
}

#if defined(_WIN32)

StopSignals::StopSignals(std::function<void(int)> on_stop) : on_stop_(std::move(on_stop)) {}
StopSignals::~StopSignals() = default;
void StopSignals::drain() {}
void ignore_broken_pipe() {}

#else

namespace {

// The order matters: entry i's earlier handler is saved in g_previous[i] and restored from there.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; the write end is all the handler touches.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a stop; losing this byte changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    // The interrupted code may be about to read errno, which write() can change.
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_stop) : on_stop_(std::move(on_stop)) {
    if (g_pipe[0] >= 0) throw std::logic_error("the stop signals are already watched");
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and drain() gets an error
    // instead of waiting once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &sa, &g_previous[i]);
}

// Handlers go back first, so no new signal writes to a closed pipe; the notifier goes before the
// descriptor it watches.
StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &g_previous[i], nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

// Several pending signals make one call with the latest: SIGINT then SIGTERM gives a single call
// with SIGTERM.
void StopSignals::drain() {
    unsigned char bytes[16];
    int last = 0;
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) last = bytes[n - 1];
    if (last != 0 && on_stop_) on_stop_(last);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

#endif

}  // namespace clipmill::app
