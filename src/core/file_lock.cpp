// FileLock over flock (POSIX) and LockFileEx (Windows). Both locks belong to
// the open file, not to the process, so a second open in the same process is
// refused like any other holder.
#include "core/file_lock.hpp"

#include <cstdint>
#include <system_error>

#include "core/paths.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace clipmill {

std::unique_ptr<FileLock> FileLock::try_acquire(const std::filesystem::path& path) { return take(path, false); }

std::unique_ptr<FileLock> FileLock::acquire(const std::filesystem::path& path) { return take(path, true); }

#if defined(_WIN32)

std::unique_ptr<FileLock> FileLock::take(const std::filesystem::path& path, bool wait) {
    if (path.has_parent_path()) ensure_dir(path.parent_path());
    // Others may open the file (to lock it in turn); the byte-range lock is
    // what excludes them.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "open " + u8string(path));
    }
    OVERLAPPED ov{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return nullptr;
        throw std::system_error(static_cast<int>(err), std::system_category(), "lock " + u8string(path));
    }
    return std::unique_ptr<FileLock>(new FileLock(path, reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED ov{};
    UnlockFileEx(h, 0, 1, 0, &ov);
    CloseHandle(h);
}

#else

std::unique_ptr<FileLock> FileLock::take(const std::filesystem::path& path, bool wait) {
    if (path.has_parent_path()) ensure_dir(path.parent_path());
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + u8string(path));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return nullptr;
        throw std::system_error(err, std::generic_category(), "lock " + u8string(path));
    }
    return std::unique_ptr<FileLock>(new FileLock(path, fd));
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file releases the lock.
    ::close(static_cast<int>(handle_));
}

#endif

}  // namespace clipmill
