#include "media/part_file.hpp"

#include <cerrno>
#include <string>

#include "core/paths.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace clipmill::media {

namespace {

// The platform's own error kind: Win32 codes on Windows, errno elsewhere.
const std::error_category& platform_category() {
#if defined(_WIN32)
    return std::system_category();
#else
    return std::generic_category();
#endif
}

}  // namespace

void PartFile::fail(const char* what, int code) {
    throw std::system_error(code, platform_category(), what + u8string(path_.filename()));
}

#if defined(_WIN32)

PartFile::PartFile(const std::filesystem::path& path) : path_(path) {
    // No SECURITY_ATTRIBUTES: the handle is not inheritable. Readers may look
    // at the file while it grows; nobody may delete or rename it meanwhile.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("cannot open ", static_cast<int>(GetLastError()));
    handle_ = h;
}

PartFile::~PartFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool PartFile::is_open() const { return handle_ != nullptr; }

void PartFile::write(const char* data, std::size_t n) {
    while (n > 0) {
        const DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data, piece, &written, nullptr) || written == 0) {
            fail("cannot write ", static_cast<int>(GetLastError()));
        }
        data += written;
        n -= written;
    }
}

void PartFile::commit() {
    HANDLE h = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    const bool flushed = FlushFileBuffers(h) != 0;
    const DWORD flush_error = flushed ? 0 : GetLastError();
    const bool closed = CloseHandle(h) != 0;
    if (!flushed) fail("cannot write ", static_cast<int>(flush_error));
    if (!closed) fail("cannot write ", static_cast<int>(GetLastError()));
}

bool storage_exhausted(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        const int v = ec.value();
        return v == ERROR_DISK_FULL || v == ERROR_HANDLE_DISK_FULL || v == ERROR_WRITE_PROTECT ||
               v == ERROR_ACCESS_DENIED;
    }
    if (ec.category() == std::generic_category()) {
        const int v = ec.value();
        return v == ENOSPC || v == EROFS || v == EACCES || v == EFBIG;
    }
    return false;
}

#else

PartFile::PartFile(const std::filesystem::path& path) : path_(path) {
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail("cannot open ", errno);
}

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PartFile::is_open() const { return fd_ >= 0; }

void PartFile::write(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail("cannot write ", w < 0 ? errno : ENOSPC);
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void PartFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int sync_error = rc == 0 ? 0 : errno;
    const bool closed = ::close(fd) == 0;
    // A file system that cannot sync (some network or FUSE mounts say EINVAL)
    // has still been handed every byte; only a write error fails here.
    if (sync_error != 0 && sync_error != EINVAL && sync_error != ENOTSUP) fail("cannot write ", sync_error);
    if (!closed && errno != EINTR) fail("cannot write ", errno);
}

bool storage_exhausted(const std::error_code& ec) {
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return false;
    // EFBIG: a file-size limit or a file system that takes no file this big
    // refuses the next video just the same.
    const int v = ec.value();
    return v == ENOSPC || v == EROFS || v == EACCES || v == EDQUOT || v == EPERM || v == EFBIG;
}

#endif

}  // namespace clipmill::media
