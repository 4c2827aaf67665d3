// Child processes, started directly (never through a shell) with an argument
// list that reaches the child exactly as given: spaces, quotes, backslashes
// and non-ASCII letters included.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipmill::proc {

// Runs `program` (a path, or a bare name that the operating system's own
// program search finds) with `args`, drains and discards both output streams,
// waits for the exit and returns the exit code. Throws std::system_error
// when the program cannot be started.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Like run_and_wait but keeps what the child printed (tests and tools).
struct Captured {
    int exit_code = -1;
    std::string out;
    std::string err;
};
Captured run_capture(const std::string& program, const std::vector<std::string>& args);

// This process's id, as the system tells it (part of temporary file names,
// so two programs in one folder never write the same one).
long current_pid();

// Starts the program and returns at once; the child is never waited for.
// Throws std::system_error when it cannot be started.
void start_detached(const std::string& program, const std::vector<std::string>& args);

// One process of the system as its process table shows it.
struct ProcessInfo {
    long pid = 0;
    long parent = 0;
    std::string start_time;          // tells a process from a later one with the same id
    std::vector<std::string> args;   // the command line, one argument each (macOS: split at blanks)
};
// Every live process (zombies excluded). Empty where it cannot be read
// (Windows, where a child's job object ends it with its owner anyway).
std::vector<ProcessInfo> list_processes();
// The entry of one live process, if there is one.
std::optional<ProcessInfo> process_info(long pid);

// Whether process `pid` itself holds a TCP socket listening on 127.0.0.1 (or
// on every IPv4 address) at `port`: what tells a server of our own child
// from another program's on the same port. No value where it cannot be told
// (Windows, macOS, or the process tables cannot be read).
std::optional<bool> listens_on_loopback(long pid, int port);

// A long-running child (a driver service) that its owner ends by its id.
// On Windows the child and everything it starts live in a job object that
// ends them all when the Child is ended or destroyed.
class Child {
public:
    // Output of the child goes to `log_file` (appended) or is discarded when empty.
    // With `end_with_parent`, the child is sent SIGTERM when this process
    // ends in any way, a kill -9 included (Linux; on Windows the job object
    // does the same for every Child).
    static std::unique_ptr<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& log_file = {}, bool end_with_parent = false);
    virtual ~Child() = default;
    virtual long pid() const = 0;
    virtual bool running() = 0;
    // Polite end (SIGTERM / job termination), then wait up to `grace`, then kill.
    virtual void stop(std::chrono::milliseconds grace) = 0;
};

}  // namespace clipmill::proc
