// Child processes, started directly (never through a shell) with an argument
// list that reaches the child exactly as given: spaces, quotes, backslashes
// and non-ASCII letters included.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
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

// Starts the program and returns at once; the child is never waited for.
// Throws std::system_error when it cannot be started.
void start_detached(const std::string& program, const std::vector<std::string>& args);

// A long-running child (a driver service) that its owner ends by its id.
// On Windows the child and everything it starts live in a job object that
// ends them all when the Child is ended or destroyed.
class Child {
public:
    // Output of the child goes to `log_file` (appended) or is discarded when empty.
    static std::unique_ptr<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& log_file = {});
    virtual ~Child() = default;
    virtual long pid() const = 0;
    virtual bool running() = 0;
    // Polite end (SIGTERM / job termination), then wait up to `grace`, then kill.
    virtual void stop(std::chrono::milliseconds grace) = 0;
};

}  // namespace clipmill::proc
