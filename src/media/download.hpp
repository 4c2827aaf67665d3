// Streaming download of a finished video to its target file, through a
// partial file beside it that is moved into place only when complete.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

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
// with one complete file.
bool http_download(const std::string& url, const std::string& save_path, LogSink& logger, const std::string& who,
                   std::chrono::seconds timeout = std::chrono::seconds(HTTP_TIMEOUT));

// The partial file of a target: its path with ".part" appended.
std::string partial_path_for(const std::string& save_path);

}  // namespace clipmill::media
