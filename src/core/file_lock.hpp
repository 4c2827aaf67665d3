// An exclusive lock held on a lock file with the platform's own file lock
// (flock / LockFileEx), so the system frees it when its holder ends in any
// way, a crash or a kill included. A stale lock file therefore never blocks.
#pragma once
#include <filesystem>
#include <cstdint>
#include <memory>

namespace clipmill {

class FileLock {
public:
    // Takes the lock on `path` (made, with its folder, when missing) if nobody
    // holds it; no value when another holder has it. Two FileLocks of one
    // process on one file exclude each other too. Throws std::system_error
    // when the file cannot be made or opened.
    static std::unique_ptr<FileLock> try_acquire(const std::filesystem::path& path);
    // Waits for the lock as long as another holder keeps it.
    static std::unique_ptr<FileLock> acquire(const std::filesystem::path& path);

    ~FileLock();  // releases the lock; the file stays
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    FileLock(std::filesystem::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    static std::unique_ptr<FileLock> take(const std::filesystem::path& path, bool wait);

    std::filesystem::path path_;
    std::intptr_t handle_;
};

}  // namespace clipmill
