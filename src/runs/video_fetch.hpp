// Fetching a ready video to its prompt's file, with the tries a download that
// failed for a passing reason gets: a ready video is a paid generation, and
// one cut connection must not lose it.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "core/log_sink.hpp"
#include "media/download.hpp"
#include "runs/run_record.hpp"
#include "runs/run_timings.hpp"

namespace clipmill::runs {

struct FetchRequest {
    int index = 0;
    std::string url;
    std::string target;
    std::string who;
    const std::atomic<bool>* cancel = nullptr;  // ends the fetch and its waits
    std::function<void(std::int64_t bytes, std::int64_t total)> on_progress;
};

// Up to three tries (the first, then after the timings' two retry waits) for
// failures that may pass; a lasting failure (404, our own disk) ends at once.
// Each failed try logs "[who] HTTP download lỗi: {error}" and records a
// download_failed event; each retry logs when it will come.
media::DownloadResult fetch_video(const FetchRequest& req, const RunTimings& t, LogSink& log, RunRecord* record);

}  // namespace clipmill::runs
