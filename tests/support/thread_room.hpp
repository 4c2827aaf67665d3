// Makes the creation of threads fail for real in the process that calls it:
// after it, room is left for `threads` more thread stacks of the default
// size and a few MB of heap, so the thread after them cannot be made
// (std::system_error, as on a machine out of memory or threads). For a test
// process of its own (a death test), never for the test runner itself.
#pragma once
#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace clipmill::testkit {

inline bool leave_room_for_threads(int threads) {
    // A new thread's first allocation would otherwise reserve an arena of
    // its own, 64 MB of address space.
    mallopt(M_ARENA_MAX, 1);
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    // glibc gives a thread a stack of the stack limit's size, 8 MB when unlimited.
    const unsigned long long stack_bytes =
        stack.rlim_cur == RLIM_INFINITY ? 8ull << 20 : static_cast<unsigned long long>(stack.rlim_cur);
    unsigned long long vm_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
    }
    if (vm_kb == 0) return false;
    const unsigned long long room = static_cast<unsigned long long>(threads) * (stack_bytes + (64ull << 10)) +
                                    stack_bytes / 2;
    rlimit as{};
    as.rlim_cur = as.rlim_max = vm_kb * 1024 + room;
    return setrlimit(RLIMIT_AS, &as) == 0;
}

}  // namespace clipmill::testkit
#endif
