// The partial file a download streams into: written piece by piece, on the
// disk for good before it is moved into place, and never handed to a child
// process that another thread starts meanwhile.
#pragma once
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace clipmill::media {

class PartFile {
public:
    // Creates the file or empties it. Close-on-exec (not inheritable on
    // Windows): a browser or ffmpeg started while a download runs must not
    // keep it open, or on Windows the finished file could not be moved.
    // Throws std::system_error with the platform's own code and description.
    explicit PartFile(const std::filesystem::path& path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write(const char* data, std::size_t n);
    // Flushes the bytes to the disk and closes the file. After a crash a
    // renamed file whose data never reached the disk reads as empty, so
    // nothing is renamed before this.
    void commit();
    bool is_open() const;

private:
    [[noreturn]] void fail(const char* what, int code);
    std::filesystem::path path_;
#if defined(_WIN32)
    void* handle_ = nullptr;  // HANDLE; nullptr when closed
#else
    int fd_ = -1;
#endif
};

// Whether a local write error means that later downloads into the same
// folder must fail too: a full disk or quota, a read-only or write-protected
// medium, no permission. The code's category says whose numbers it holds:
// on Windows the system category holds Win32 codes (ERROR_DISK_FULL, ...)
// and the generic one the C runtime's errno values, which overlap in value
// and must never be compared with each other.
bool storage_exhausted(const std::error_code& ec);

}  // namespace clipmill::media
