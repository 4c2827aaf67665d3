// Streaming download of a finished video to its target file, through a
// partial file beside it that is moved into place only when complete.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <system_error>

#include "core/log_sink.hpp"
#include "core/settings.hpp"

namespace clipmill::media {

// Largest piece of the body held in memory and written at a time.
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 1048576;

// Fetches `url` (http or https; redirects followed, certificates verified,
// nothing taken from the browser) into `save_path`. `timeout` bounds the
// connection set-up and each wait for more data, never the whole transfer.
// True when the complete file is at the target. Never throws: a failure logs
// "[{who}] HTTP download lỗi: {error}", removes the partial file and leaves
// the target as it was. A success status with no body, or with less body
// than its Content-Length announced, is a failure too: an empty or cut file
// at the target would be taken as a finished video for good.
// Downloads to one target run one after the other; each replaces the target
// with one complete file, written to the disk before it takes the target's
// name.
bool http_download(const std::string& url, const std::string& save_path, LogSink& logger, const std::string& who,
                   std::chrono::seconds timeout = std::chrono::seconds(HTTP_TIMEOUT));

// Why a download failed, as far as a caller must act on it.
enum class DownloadFailure {
    None,
    Transient,   // may pass: cut body, stall, 5xx, 408/429, a connection error, an empty body
    Permanent,   // the address answers for good (404 and the other 4xx)
    LocalWrite,  // our side: the partial file cannot be made, written or moved (disk full, read-only, ...)
    Cancelled,   // the caller's cancel flag was set
};

struct DownloadOptions {
    std::chrono::seconds timeout{HTTP_TIMEOUT};
    // Bytes so far and the announced total (-1 when unknown); called on the
    // downloading thread, at most a few times a second.
    std::function<void(std::int64_t received, std::int64_t total)> on_progress;
    // Set by another thread to end the transfer at its next piece.
    const std::atomic<bool>* cancel = nullptr;
    // Looks at the complete partial file before it is moved into place: a
    // text says why it is not what was asked for (an error page, an image,
    // a cut file), and the download fails as one that may pass.
    std::function<std::optional<std::string>(const std::filesystem::path& part)> check;
    // How long a target that cannot be replaced (held by a player on
    // Windows) is tried again before the body is kept beside it.
    std::chrono::milliseconds replace_patience{30000};
    // A body larger than this fails for good (-1: no limit).
    std::int64_t max_bytes = -1;
    // Only https, for the address and every redirect.
    bool https_only = false;
    // Cookies to send, Netscape cookie-file lines (see Browser::cookie_jar):
    // each goes only to its own domain, redirects included.
    std::vector<std::string> cookies;
    // Certificates to trust in place of the system's (a mirror with its own
    // authority, tests); empty: the system's.
    std::string ca_file;
};

struct DownloadResult {
    DownloadFailure failure = DownloadFailure::None;
    std::string error;        // empty on success
    std::int64_t bytes = 0;   // size of the promoted file
    std::string sha256;       // of the promoted file's bytes
    // A body that arrived whole but could not take the target's place
    // (the old file stayed held past the patience): where it is kept
    // (Prompt3.new.mp4 beside the target), and why. Empty when it is at the
    // target. Such a download is a success: the body is never thrown away.
    std::string kept_as;
    std::string replace_error;
    // For LocalWrite: the platform's error behind it (Win32 codes in the
    // system category on Windows, errno values in the generic one).
    std::error_code local_error;
    bool ok() const { return failure == DownloadFailure::None; }
    // The disk is full or cannot be written at all: later downloads would fail too.
    bool storage_exhausted() const;
};

// As http_download, with the reason of a failure, progress, cancelling and the
// file's digest. Logs nothing: the caller words the outcome.
DownloadResult download_file(const std::string& url, const std::string& save_path, const DownloadOptions& options = {});

// The partial file of a target: its path with ".<process id>.part" appended.
std::string partial_path_for(const std::string& save_path);

}  // namespace clipmill::media
