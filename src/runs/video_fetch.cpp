#include "runs/video_fetch.hpp"

#include <chrono>
#include <thread>

#include "core/paths.hpp"
#include "runs/run_text.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::runs {

media::DownloadResult fetch_video(const FetchRequest& req, const RunTimings& t, LogSink& log, RunRecord* record) {
    using Clock = std::chrono::steady_clock;
    media::DownloadOptions options;
    options.cancel = req.cancel;
    options.on_progress = req.on_progress;
    const Secs waits[] = {t.download_retry_first, t.download_retry_second};
    const int tries = 1 + static_cast<int>(std::size(waits));
    media::DownloadResult r;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        r = media::download_file(req.url, req.target, options);
        if (r.ok() || r.failure == media::DownloadFailure::Cancelled) return r;
        log.log(tagged(req.who, "HTTP download lỗi: " + r.error));
        if (record) record->event("download_failed", req.index, {{"reason", r.error}, {"attempt", attempt}});
        if (r.failure != media::DownloadFailure::Transient || attempt == tries) return r;
        const Secs wait = waits[attempt - 1];
        log.log(tagged(req.who, "Tải lại Prompt" + std::to_string(req.index) + " sau " + secs_text(wait) + " s (lần " +
                                    std::to_string(attempt + 1) + "/" + std::to_string(tries) + ")."));
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
        while (Clock::now() < until) {
            if (req.cancel && req.cancel->load()) {
                r.failure = media::DownloadFailure::Cancelled;
                r.error = "cancelled";
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return r;
}

void keep_fetched_video(const FetchedVideo& v, const media::DownloadResult& r, const std::string& who, LogSink& log,
                        RunRecord& record) {
    log.log(tagged(who, "Tải xong: " + u8string(u8path(v.target).filename())));
    Sidecar side;
    side.index = v.index;
    side.prompt = v.prompt;
    side.model = v.model.value_or("");
    side.aspect = v.aspect.value_or("");
    side.submitted_at = v.submitted_at;
    side.finished_at = iso8601_now();
    side.generation_seconds = v.generation_seconds;
    side.media_url = v.url;
    side.bytes = r.bytes;
    side.sha256 = r.sha256;
    try {
        write_sidecar(v.target, side);
    } catch (const std::exception& e) {
        log.log(tagged(who, "Không ghi được " + u8string(u8path(sidecar_path_for(v.target)).filename()) + ": " +
                                error_text(e)));
    }
    record.event("downloaded", v.index, {{"file", v.target}, {"bytes", r.bytes}, {"sha256", r.sha256}});
}

}  // namespace clipmill::runs
