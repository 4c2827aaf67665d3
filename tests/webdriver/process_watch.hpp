// Finds the processes this test program started, however deep and even after
// they were handed to init: each carries a tag in its environment that the
// test program set for itself before starting anything.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace clipmill::testkit {

// Live processes (not zombies, not this one) whose environment holds our tag,
// with their command names. Empty where /proc is not available.
struct TaggedProcess {
    long pid;
    std::string name;
};
std::vector<TaggedProcess> tagged_processes();

// Waits up to `limit` for every tagged process to be gone; returns what is left.
std::vector<TaggedProcess> tagged_processes_after(std::chrono::milliseconds limit);

std::string describe(const std::vector<TaggedProcess>& ps);

}  // namespace clipmill::testkit
