// Child processes on POSIX systems: posix_spawnp, no shell, pipes drained
// with poll, long-running children in a process group of their own.
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <dirent.h>
#include <sys/prctl.h>
#endif

#include "core/search_path.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace clipmill::proc {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Every descriptor of ours is close-on-exec, so a child started by another
// thread at the same moment never inherits the write end of our pipes (which
// would keep them from ever reaching their end).
struct Pipe {
    Fd read;
    Fd write;
};

Pipe make_pipe() {
    int fds[2];
#if defined(__APPLE__)
    // No pipe2 there; the short window before FD_CLOEXEC is accepted.
    if (::pipe(fds) != 0) throw_errno(errno, "pipe");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
#endif
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Fd open_cloexec(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno(errno, std::string("open ") + path);
    return Fd(fd);
}

class FileActions {
public:
    FileActions() {
        if (const int rc = posix_spawn_file_actions_init(&fa_)) throw_errno(rc, "posix_spawn_file_actions_init");
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void dup2(int from, int to) {
        if (const int rc = posix_spawn_file_actions_adddup2(&fa_, from, to)) throw_errno(rc, "posix_spawn_file_actions");
    }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
public:
    explicit SpawnAttr(bool own_group) {
        if (const int rc = posix_spawnattr_init(&attr_)) throw_errno(rc, "posix_spawnattr_init");
        // The child starts with no blocked signals and the default action for
        // the signals a parent commonly ignores or catches: both are inherited
        // across exec and would otherwise change how the child can be stopped.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
            sigaddset(&defaults, s);
        }
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr_, 0);
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Starts the program with stdin from /dev/null and stdout/stderr on the
// given descriptors. Throws std::system_error when it cannot be started.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
            bool own_group) {
    Fd null_in = open_cloexec("/dev/null", O_RDONLY);
    FileActions fa;
    fa.dup2(null_in.get(), STDIN_FILENO);
    fa.dup2(out_fd, STDOUT_FILENO);
    fa.dup2(err_fd, STDERR_FILENO);
    SpawnAttr attr(own_group);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), environ);
    if (rc != 0) throw_errno(rc, "cannot start " + program);
    return pid;
}

// Exit code of a wait status; a child ended by a signal reports 128 + signal,
// as shells do, so it never looks like success.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

// Reads both pipes to their end (or until the child has exited and what it
// left in them has been read, so a grandchild that inherited a pipe cannot
// hold us), handing the bytes to the sinks; then returns the exit code.
template <typename OutSink, typename ErrSink>
int drain_and_wait(pid_t pid, Fd out, Fd err, OutSink on_out, ErrSink on_err) {
    char buf[65536];
    bool child_gone = false;
    int code = -1;
    while (out.get() >= 0 || err.get() >= 0) {
        pollfd pfd[2];
        nfds_t n = 0;
        int which[2];
        if (out.get() >= 0) {
            pfd[n] = pollfd{out.get(), POLLIN, 0};
            which[n++] = 0;
        }
        if (err.get() >= 0) {
            pfd[n] = pollfd{err.get(), POLLIN, 0};
            which[n++] = 1;
        }
        const int ready = ::poll(pfd, n, child_gone ? 0 : 200);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (child_gone) break;  // exited and nothing more is waiting
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                child_gone = true;
                code = exit_code_of(status);
            }
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(pfd[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            Fd& fd = which[i] == 0 ? out : err;
            const ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                if (which[i] == 0) {
                    on_out(buf, static_cast<std::size_t>(got));
                } else {
                    on_err(buf, static_cast<std::size_t>(got));
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        }
    }
    out.reset();
    err.reset();
    if (!child_gone) code = wait_blocking(pid);
    return code;
}

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid = spawn(program, args, out.write.get(), err.write.get(), false);
    out.write.reset();
    err.write.reset();
    auto discard = [](const char*, std::size_t) {};
    return drain_and_wait(pid, std::move(out.read), std::move(err.read), discard, discard);
}

Captured run_capture(const std::string& program, const std::vector<std::string>& args) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid = spawn(program, args, out.write.get(), err.write.get(), false);
    out.write.reset();
    err.write.reset();
    Captured c;
    c.exit_code = drain_and_wait(
        pid, std::move(out.read), std::move(err.read), [&](const char* p, std::size_t n) { c.out.append(p, n); },
        [&](const char* p, std::size_t n) { c.err.append(p, n); });
    return c;
}

void start_detached(const std::string& program, const std::vector<std::string>& args) {
    Fd null_out = open_cloexec("/dev/null", O_WRONLY);
    const pid_t pid = spawn(program, args, null_out.get(), null_out.get(), true);
    // Nobody reads the exit status; a detached reaper collects it so the
    // child never lingers as a zombie. It holds nothing of ours, so the
    // process may end while it waits.
    std::thread([pid] { wait_blocking(pid); }).detach();
}

namespace {

class PosixChild final : public Child {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}

    ~PosixChild() override {
        // Dropping the handle ends the child and everything it started, as
        // closing the job object does on Windows.
        if (!reaped_.load()) stop(std::chrono::milliseconds(0));
    }

    long pid() const override { return static_cast<long>(pid_); }

    bool running() override {
        std::lock_guard lock(mutex_);
        return !reap_nohang();
    }

    void stop(std::chrono::milliseconds grace) override {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + grace;
        signal_group(SIGTERM);
        // Wait for the child itself, then for what is left of its group
        // (a browser closing its own helpers), up to the grace period.
        while (clock::now() < deadline) {
            bool child_done;
            {
                std::lock_guard lock(mutex_);
                child_done = reap_nohang();
            }
            if (child_done && !group_alive()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        signal_group(SIGKILL);
        std::lock_guard lock(mutex_);
        if (!reaped_.load()) {
            wait_blocking(pid_);
            reaped_ = true;
        }
    }

private:
    // True once the child has been reaped. Caller holds mutex_.
    bool reap_nohang() {
        if (reaped_.load()) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
        return reaped_.load();
    }

    // The group id is the child's pid. Once the child is reaped the id stays
    // reserved while any member of the group lives, so signalling it can only
    // reach our own descendants.
    bool group_alive() const { return ::kill(-pid_, 0) == 0; }

    void signal_group(int sig) {
        if (::kill(-pid_, sig) != 0 && errno == ESRCH) {
            // The group may not have been formed yet (the child is still
            // starting); the child itself is then the only one to reach.
            std::lock_guard lock(mutex_);
            if (!reaped_.load()) ::kill(pid_, sig);
        }
    }

    pid_t pid_;
    std::mutex mutex_;
    std::atomic<bool> reaped_{false};
};

}  // namespace

#if defined(__linux__)

namespace {

// PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not
// the process, and browsers are started on short-lived threads. Children
// that must end with the process are therefore forked by one thread that
// lives as long as the process does.
class ParentDeathSpawner {
public:
    static ParentDeathSpawner& instance() {
        static ParentDeathSpawner* s = new ParentDeathSpawner;  // never destroyed: its thread outlives main
        return *s;
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out_fd) {
        Job job;
        job.run = [&] { return fork_exec(program, args, out_fd); };
        std::unique_lock lock(mutex_);
        jobs_.push_back(&job);
        wake_.notify_all();
        done_.wait(lock, [&] { return job.done; });
        if (job.error) std::rethrow_exception(job.error);
        return job.pid;
    }

private:
    struct Job {
        std::function<pid_t()> run;
        pid_t pid = -1;
        std::exception_ptr error;
        bool done = false;
    };

    ParentDeathSpawner() {
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = jobs_.front();
                jobs_.pop_front();
            }
            pid_t pid = -1;
            std::exception_ptr error;
            try {
                pid = job->run();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            job->pid = pid;
            job->error = error;
            job->done = true;
            done_.notify_all();
        }
    }

    // fork + exec with a parent-death signal. Everything the child needs is
    // made before the fork: between fork and exec only async-signal-safe
    // calls are made. A failed exec reports its errno through a pipe that
    // the exec closes.
    static pid_t fork_exec(const std::string& program, const std::vector<std::string>& args, int out_fd) {
        std::string path = program;
        if (program.find('/') == std::string::npos) {
            auto found = which(program);
            if (!found) throw_errno(ENOENT, "cannot start " + program);
            path = *found;
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        Fd null_in = open_cloexec("/dev/null", O_RDONLY);
        Pipe report = make_pipe();
        const pid_t parent = ::getpid();

        const pid_t pid = ::fork();
        if (pid < 0) throw_errno(errno, "cannot start " + program);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);  // the parent is already gone
            ::setpgid(0, 0);
            struct sigaction dfl;
            std::memset(&dfl, 0, sizeof dfl);
            dfl.sa_handler = SIG_DFL;
            for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
                ::sigaction(sig, &dfl, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(null_in.get(), STDIN_FILENO);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(out_fd, STDERR_FILENO);
            ::execve(path.c_str(), argv.data(), environ);
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(report.write.get(), &err, sizeof err);
            ::_exit(127);
        }
        report.write.reset();
        int err = 0;
        ssize_t got;
        do {
            got = ::read(report.read.get(), &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof err)) {
            wait_blocking(pid);
            throw_errno(err, "cannot start " + program);
        }
        return pid;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> jobs_;
};

}  // namespace

#endif

std::unique_ptr<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& log_file, bool end_with_parent) {
    Fd out = log_file.empty() ? open_cloexec("/dev/null", O_WRONLY)
                              : open_cloexec(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND);
#if defined(__linux__)
    if (end_with_parent) {
        return std::make_unique<PosixChild>(ParentDeathSpawner::instance().spawn(program, args, out.get()));
    }
#else
    // macOS has no parent-death signal; a leftover browser is ended at the
    // next start on its profile instead.
    (void)end_with_parent;
#endif
    const pid_t pid = proc::spawn(program, args, out.get(), out.get(), true);
    return std::make_unique<PosixChild>(pid);
}

namespace {

#if defined(__linux__)

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22nd) ..."; comm
// may hold blanks and parentheses, so fields are counted after the last ')'.
bool read_stat(long pid, ProcessInfo& info) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    rest >> state >> info.parent;
    if (state == "Z" || state == "X" || !rest) return false;
    std::string field;
    for (int i = 5; i <= 22 && rest >> field; ++i) {
        if (i == 22) info.start_time = field;
    }
    info.pid = pid;
    return !info.start_time.empty();
}

std::vector<std::string> read_cmdline(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

#endif

}  // namespace

std::optional<bool> listens_on_loopback(long pid, int port) {
#if defined(__linux__)
    // /proc/net/tcp: "sl local_address rem_address st ... inode", addresses
    // as hex "0100007F:1F90" (IPv4 in the kernel's byte order, port in
    // plain hex); state 0A is LISTEN.
    std::ifstream table("/proc/net/tcp");
    if (!table) return std::nullopt;
    std::vector<std::string> inodes;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;
        const std::string address = local.substr(0, colon);
        if (address != "0100007F" && address != "00000000") continue;
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        inodes.push_back("socket:[" + inode + "]");
    }
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fd_dir.c_str());
    if (!d) return std::nullopt;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        for (const auto& inode : inodes) found = found || inode == target;
    }
    ::closedir(d);
    return found;
#else
    (void)pid;
    (void)port;
    return std::nullopt;
#endif
}

std::optional<ProcessInfo> process_info(long pid) {
#if defined(__linux__)
    ProcessInfo info;
    if (!read_stat(pid, info)) return std::nullopt;
    info.args = read_cmdline(pid);
    return info;
#else
    for (auto& p : list_processes()) {
        if (p.pid == pid) return p;
    }
    return std::nullopt;
#endif
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
#if defined(__linux__)
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        ProcessInfo info;
        if (!read_stat(pid, info)) continue;
        info.args = read_cmdline(pid);
        out.push_back(std::move(info));
    }
    ::closedir(d);
#else
    // No /proc: ps gives the same three things (the command line joined by
    // blanks, so an argument holding a blank comes back in pieces).
    try {
        const Captured r = run_capture("ps", {"-axww", "-o", "pid=,ppid=,lstart=,stat=,command="});
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            ProcessInfo info;
            std::string w1, w2, w3, w4, w5, stat;
            if (!(f >> info.pid >> info.parent >> w1 >> w2 >> w3 >> w4 >> w5 >> stat)) continue;
            if (!stat.empty() && stat[0] == 'Z') continue;
            info.start_time = w1 + " " + w2 + " " + w3 + " " + w4 + " " + w5;
            std::string arg;
            while (f >> arg) info.args.push_back(arg);
            out.push_back(std::move(info));
        }
    } catch (const std::exception&) {
    }
#endif
    return out;
}

long current_pid() { return ::getpid(); }

}  // namespace clipmill::proc
