#include "media/merge_child.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/process.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace clipmill::media {

namespace {

bool asked(const std::function<bool()>& stop_requested) { return stop_requested && stop_requested(); }

#if !defined(_WIN32)

constexpr auto POLL = std::chrono::milliseconds(50);
constexpr auto GRACE = std::chrono::seconds(3);

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

pid_t spawn_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // ffmpeg's talk is never shown, so it goes nowhere instead of a pipe that
    // would have to be drained while we watch for the stop.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The caller may ignore SIGPIPE or catch the stop signals; ffmpeg gets
    // the default actions back, so that a stop can end it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv.front().c_str(), &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv.front());
    return pid;
}

// The exit status once the child has exited, else -2 (still running).
int reap(pid_t pid, bool block) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) return exit_code_of(status);
        if (r == 0) return -2;
        if (errno != EINTR) return -1;
    }
}

MergeChildEnd run_posix(const std::vector<std::string>& argv, const std::function<bool()>& stop_requested) {
    const pid_t pid = spawn_quiet(argv);
    for (;;) {
        const int code = reap(pid, false);
        if (code != -2) return {asked(stop_requested), code};
        if (asked(stop_requested)) break;
        std::this_thread::sleep_for(POLL);
    }
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + GRACE;
    while (std::chrono::steady_clock::now() < until) {
        const int code = reap(pid, false);
        if (code != -2) return {true, code};
        std::this_thread::sleep_for(POLL);
    }
    ::kill(pid, SIGKILL);
    return {true, reap(pid, true)};
}

#endif

}  // namespace

MergeChildEnd run_merge_child(const std::vector<std::string>& argv, const std::function<bool()>& stop_requested) {
    if (!stop_requested) {
        return {false, proc::run_and_wait(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()))};
    }
#if defined(_WIN32)
    // A console's Ctrl+C reaches ffmpeg as well, which then ends by itself;
    // the stop is taken into account once it has.
    const int code = proc::run_and_wait(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    return {asked(stop_requested), code};
#else
    return run_posix(argv, stop_requested);
#endif
}

}  // namespace clipmill::media
