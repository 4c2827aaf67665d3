// Fetching a ready video to its prompt's file, with the tries a download that
// failed for a passing reason gets: a ready video is a paid generation, and
// one cut connection must not lose it.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "media/download.hpp"
#include "runs/row_pictures.hpp"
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
    // The page's cookies (Browser::cookie_jar): a page may serve its videos
    // only to its own signed-in account.
    std::vector<std::string> cookies;
};

// Up to three tries (the first, then after the timings' two retry waits) for
// failures that may pass; a lasting failure (404, our own disk) ends at once.
// A body that is not a whole MP4 (an error page, a poster image, a cut file)
// is such a failure and never reaches the target. Each failed try logs
// "[who] HTTP download lỗi: {error}" and records a download_failed event;
// each retry logs when it will come.
media::DownloadResult fetch_video(const FetchRequest& req, const RunTimings& t, LogSink& log, RunRecord* record);

// What is known of a video once it is in place.
struct FetchedVideo {
    int index = 0;
    std::string prompt;
    std::string target;
    std::string url;
    std::string submitted_at;  // ISO-8601
    double generation_seconds = 0;
    std::optional<std::string> model;
    std::optional<std::string> aspect;
    // On a page that shows credits: the price paid and the balance before
    // the send and once the video was fetched.
    std::optional<long long> credits;
    std::optional<long long> balance_before;
    std::optional<long long> balance_after;
    std::string page;  // the page kind it was made on ("labs", "newer")
    std::string quality;  // "1080p" for an upscaled file, "720p" for the original where 1080p was asked; else empty
    std::string name;     // a storyboard row's own name; empty: none
    int output = 1;       // which of the row's outputs (from 1)
    int outputs = 1;      // of how many
    std::optional<int> duration;  // seconds asked for where the page has the setting
    std::vector<Sidecar::Picture> pictures;  // what its send carried
    FrameProofs proofs;                      // its frames against the row's
};

// Logs "[who] Tải xong: {file}", writes the sidecar beside the video (a
// sidecar that cannot be written is logged, the video stays) and records the
// `downloaded` event. A video kept beside its target (the old file was held
// open) is told to the user with what to do; the sidecar then describes it
// already, and the next run moves it into place (video_in_place).
void keep_fetched_video(const FetchedVideo& v, const media::DownloadResult& r, const std::string& who, LogSink& log,
                        RunRecord& record);

// Whether the prompt's video is in place for good, as a resuming run sees
// it. A video an earlier run kept beside the target is first moved into
// place. A video that is empty, or whose size differs from its sidecar's
// `bytes` (cut by a crash), is logged and counts as missing, so the prompt
// is made again.
bool video_in_place(const std::string& target, const std::string& who, LogSink& log);

}  // namespace clipmill::runs
