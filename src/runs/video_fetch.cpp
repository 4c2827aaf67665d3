/*
 * Brings a finished video to disk and later tells whether it is still there. fetch_video downloads
 * with a few retries, and keep_fetched_video turns a successful result into log lines, a sidecar
 * and a "downloaded" event. video_in_place reads the same traces back: it moves a video that was
 * kept aside to its target, then holds the file's size against the sidecar's byte count. The three
 * share no memory, only the target path, its kept-aside name and the sidecar.
 */
#include "runs/video_fetch.hpp"

#include <chrono>
#include <thread>

#include "core/paths.hpp"
#include "media/mp4_check.hpp"
#include "media/replace_file.hpp"
#include "runs/run_text.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::runs {

// Returns the last attempt's result, so a caller reads success or the kind of failure from it.
// Failed attempts are logged and, when a record is given, noted there with their number.
media::DownloadResult fetch_video(const FetchRequest& req, const RunTimings& t, LogSink& log, RunRecord* record) {
    using Clock = std::chrono::steady_clock;
    media::DownloadOptions options;
    options.cancel = req.cancel;
    options.on_progress = req.on_progress;
    options.cookies = req.cookies;
    // The downloaded part is checked as an MP4, so a complete transfer of something else does not
    // pass as a video.
    options.check = [](const fs::path& part) { return media::mp4_problem(part); };
    options.replace_patience = std::chrono::duration_cast<std::chrono::milliseconds>(t.replace_patience);
    const Secs waits[] = {t.download_retry_first, t.download_retry_second};
    // One try more than there are waits: two waits give three tries, by default 2 s and then 10 s
    // apart. Another entry in waits adds a try by itself.
    const int tries = 1 + static_cast<int>(std::size(waits));
    media::DownloadResult r;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        r = media::download_file(req.url, req.target, options);
        // A cancel is not a failed download: it returns before anything is logged or recorded.
        if (r.ok() || r.failure == media::DownloadFailure::Cancelled) return r;
        log.log(tagged(req.who, "HTTP download lỗi: " + r.error));
        if (record) record->event("download_failed", req.index, {{"reason", r.error}, {"attempt", attempt}});
        // Only a transient failure is worth another try. Leaving on the last attempt also keeps
        // the index below in range: attempts 1 and 2 read waits[0] and waits[1], attempt 3 never
        // gets there.
        if (r.failure != media::DownloadFailure::Transient || attempt == tries) return r;
        const Secs wait = waits[attempt - 1];
        log.log(tagged(req.who, "Tải lại Prompt" + std::to_string(req.index) + " sau " + secs_text(wait) + " s (lần " +
                                    std::to_string(attempt + 1) + "/" + std::to_string(tries) + ")."));
        // Slept in 50 ms slices so that a cancel is noticed during a long wait; the steady clock
        // keeps a change of system time from stretching it.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
        while (Clock::now() < until) {
            if (req.cancel && req.cancel->load()) {
                // Replaces the transient failure of the last attempt, so the caller sees a stop
                // and not a network error.
                r.failure = media::DownloadFailure::Cancelled;
                r.error = "cancelled";
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return r;
}

namespace {

std::string file_name(const std::string& path) { return u8string(u8path(path).filename()); }

}  // namespace

// Expects the result of a download that succeeded; r.ok() is not checked here.
void keep_fetched_video(const FetchedVideo& v, const media::DownloadResult& r, const std::string& who, LogSink& log,
                        RunRecord& record) {
    // The file that really holds the new bytes: the kept-aside one when the target could not be
    // replaced.
    const std::string where = r.kept_as.empty() ? v.target : r.kept_as;
    log.log(tagged(who, "Tải xong: " + file_name(where)));
    if (!r.kept_as.empty()) {
        log.log(tagged(who, "Không thay được " + file_name(v.target) + " (" + r.replace_error + "): video mới được giữ ở " +
                                file_name(r.kept_as) + ". Hãy đóng trình phát hoặc chương trình đang mở " +
                                file_name(v.target) + "; lần chạy sau sẽ tự đưa video mới vào chỗ."));
    } else {
        // An older video kept aside is older than this one: moved into place
        // later it would undo this download.
        std::error_code ignored;
        fs::remove(media::kept_aside_path(u8path(v.target)), ignored);
    }
    // Values are copied without asking whether they are set, since write_sidecar leaves out the
    // optional ones that are empty.
    Sidecar side;
    side.index = v.index;
    side.prompt = v.prompt;
    side.model = v.model.value_or("");
    side.aspect = v.aspect.value_or("");
    side.submitted_at = v.submitted_at;
    // The time this bookkeeping runs, after the download, not the moment the generation ended.
    side.finished_at = iso8601_now();
    side.generation_seconds = v.generation_seconds;
    side.media_url = v.url;
    side.bytes = r.bytes;
    side.sha256 = r.sha256;
    side.credits = v.credits;
    side.balance_before = v.balance_before;
    side.balance_after = v.balance_after;
    side.page = v.page;
    side.quality = v.quality;
    side.name = v.name;
    side.output = v.output;
    side.outputs = v.outputs;
    side.duration = v.duration;
    side.pictures = v.pictures;
    side.start_frame_proof = v.proofs.start;
    side.end_frame_proof = v.proofs.end;
    try {
        // Written under the target's name even when the video was kept aside, so that it fits once
        // video_in_place moves the video there. A failure is only logged: the video is on the disk
        // and the event below is still recorded.
        write_sidecar(v.target, side);
    } catch (const std::exception& e) {
        log.log(tagged(who, "Không ghi được " + file_name(sidecar_path_for(v.target)) + ": " + error_text(e)));
    }
    nlohmann::json fields = {{"file", where}, {"bytes", r.bytes}, {"sha256", r.sha256}};
    // Present only when the file lies somewhere other than its target.
    if (!r.kept_as.empty()) fields["target"] = v.target;
    if (v.credits) fields["credits"] = *v.credits;
    if (!v.quality.empty()) fields["quality"] = v.quality;
    if (!v.name.empty()) fields["name"] = v.name;
    if (v.outputs > 1) fields["output"] = v.output;
    if (v.balance_before) fields["balance_before"] = *v.balance_before;
    if (v.balance_after) fields["balance_after"] = *v.balance_after;
    if (!v.pictures.empty()) fields["pictures"] = pictures_json(v.pictures);
    if (!v.proofs.start.empty()) fields["start_frame_proof"] = v.proofs.start;
    if (!v.proofs.end.empty()) fields["end_frame_proof"] = v.proofs.end;
    record.event("downloaded", v.index, std::move(fields));
}

// True means the prompt needs no new video, false that it has to be made again. A false answer can
// lead to another paid send, so doubtful cases lean towards true.
bool video_in_place(const std::string& target, const std::string& who, LogSink& log) {
    const fs::path video = u8path(target);
    const fs::path aside = media::kept_aside_path(video);
    std::error_code ec;
    // Done before any size check, because the sidecar already describes the kept-aside video: an
    // older file still at the target would be measured against the wrong byte count.
    if (fs::is_regular_file(aside, ec)) {
        try {
            media::replace_file(aside, video);
            log.log(tagged(who, "Đã đưa " + u8string(aside.filename()) + " vào chỗ " + u8string(video.filename()) + "."));
        } catch (const std::exception& e) {
            // The prompt has its video, only under the other name: it is not
            // paid for again.
            log.log(tagged(who, "Chưa thay được " + u8string(video.filename()) + " (" + error_text(e) +
                                    "): video mới vẫn ở " + u8string(aside.filename()) +
                                    ". Hãy đóng trình phát đang mở " + u8string(video.filename()) + "."));
            return true;
        }
    }
    if (!fs::exists(video, ec)) return false;
    const auto size = fs::file_size(video, ec);
    if (ec) return true;  // a folder or something unreadable in the way: left to the user
    const std::string name = u8string(video.filename());
    if (size == 0) {
        log.log(tagged(who, name + " rỗng (0 byte): tệp ghi dở hoặc hỏng, tạo lại."));
        return false;
    }
    const auto side = read_sidecar(target);
    // A sidecar without a positive size proves nothing and is passed over; the test also keeps a
    // negative number from becoming a huge unsigned one. With 1000 bytes noted and 600 on the
    // disk, the MP4 check decides.
    if (side && side->bytes > 0 && static_cast<std::uintmax_t>(side->bytes) != size) {
        // Only a whole download ever takes the video's name, so a whole MP4
        // of another size is the user's own (cut, re-encoded): it is kept.
        // A cut file is what an older program's crash could leave.
        if (!media::mp4_problem(video)) {
            log.log(tagged(who, name + " khác cỡ ghi trong " + u8string(u8path(sidecar_path_for(target)).filename()) +
                                    " nhưng là video MP4 nguyên vẹn: giữ nguyên."));
            return true;
        }
        log.log(tagged(who, name + " có " + std::to_string(size) + " byte nhưng " +
                                u8string(u8path(sidecar_path_for(target)).filename()) + " ghi " +
                                std::to_string(side->bytes) + " byte: tệp ghi dở hoặc hỏng, tạo lại."));
        return false;
    }
    // Reached when the size agrees or there is no size to compare; the content is not hashed
    // again.
    return true;
}

}  // namespace clipmill::runs
