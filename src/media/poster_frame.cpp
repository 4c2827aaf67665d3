#include "media/poster_frame.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <system_error>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "media/merge.hpp"
#include "media/merge_child.hpp"
#include "media/replace_file.hpp"


namespace clipmill::media {

namespace fs = std::filesystem;

namespace {

// A temporary file left by a crashed program is removed once it is this old;
// a younger one may still be written by another program in the same folder.
constexpr auto STALE_TEMP_AGE = std::chrono::minutes(10);

std::string process_tag() { return std::to_string(proc::current_pid()); }

// Two threads of one program may make the same poster at once; each writes
// a temporary file of its own.
std::string temp_tag() {
    static std::atomic<unsigned long> serial{0};
    return process_tag() + "-" + std::to_string(++serial);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

std::string seconds_text(std::chrono::milliseconds at) {
    const long long ms = std::max<long long>(0, at.count());
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(ms / 1000) + "." + frac;
}

// ffmpeg picks the first video stream, takes one frame and scales it. The
// image muxer is told to write exactly the name given: a video named
// "100%d.mp4" must not turn the picture's name into a numbered pattern.
std::vector<std::string> poster_command(const std::string& ffmpeg, const fs::path& video, const fs::path& out,
                                        int width, std::optional<std::chrono::milliseconds> seek) {
    std::vector<std::string> argv = {ffmpeg, "-nostdin", "-v", "error", "-y"};
    if (seek) argv.insert(argv.end(), {"-ss", seconds_text(*seek)});
    argv.insert(argv.end(), {"-i", u8string(video),
                             "-map", "0:v:0",
                             "-an", "-sn", "-dn",
                             "-frames:v", "1",
                             "-vf", "scale=" + std::to_string(width) + ":-2",
                             "-f", "image2", "-update", "1", "-c:v", "png",
                             u8string(out)});
    return argv;
}

bool is_png(const fs::path& p) {
    static constexpr char SIGNATURE[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    std::ifstream in(p, std::ios::binary);
    char head[8] = {};
    return in.read(head, sizeof head) && std::equal(head, head + 8, SIGNATURE);
}

enum class Attempt { Made, NoFrame, Failed, Stopped };

Attempt attempt(const std::vector<std::string>& argv, const fs::path& out,
                const std::function<bool()>& stop_requested) {
    remove_quietly(out);
    const MergeChildEnd end = run_merge_child(argv, stop_requested);
    if (end.stopped) return Attempt::Stopped;
    if (end.exit_code != 0) return Attempt::Failed;
    // ffmpeg exits cleanly without a picture when the seek lies past the
    // clip's last frame.
    std::error_code ec;
    const auto size = fs::file_size(out, ec);
    if (ec || size == 0) return Attempt::NoFrame;
    return is_png(out) ? Attempt::Made : Attempt::Failed;
}

// Posters of earlier videos of the same name are never asked for again, and
// a temporary file of a crashed program would stay for good.
void prune_others(const fs::path& video, const fs::path& kept) {
    const std::string prefix = u8string(video.filename()) + ".";
    static const std::regex OURS(R"(^[0-9]+\.-?[0-9]+\.png(\.[0-9]+-[0-9]+\.tmp)?$)");
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(kept.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename() == kept.filename()) continue;
        const std::string name = u8string(p.filename());
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::smatch m;
        const std::string rest = name.substr(prefix.size());
        if (!std::regex_match(rest, m, OURS)) continue;
        if (m[1].matched) {
            std::error_code tec;
            const auto written = fs::last_write_time(p, tec);
            if (tec || now - written < STALE_TEMP_AGE) continue;
        }
        remove_quietly(p);
    }
}

}  // namespace

fs::path poster_cache_dir() { return fs::absolute(fs::current_path() / u8path(LOG_DIR) / "thumbs"); }

std::optional<fs::path> poster_cache_path(const fs::path& video, const fs::path& cache_dir) {
    std::error_code ec;
    if (!fs::is_regular_file(video, ec)) return std::nullopt;
    const auto size = fs::file_size(video, ec);
    if (ec) return std::nullopt;
    const auto written = fs::last_write_time(video, ec);
    if (ec) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    fs::path name = video.filename();
    std::string key = ".";
    key += std::to_string(size);
    key += '.';
    key += std::to_string(ns.count());
    key += ".png";
    name += key;
    return cache_dir / name;
}

std::optional<fs::path> poster_for(const fs::path& video, const fs::path& cache_dir, const PosterOptions& options) {
    try {
        const fs::path source = fs::absolute(video);
        const std::optional<fs::path> cached = poster_cache_path(source, fs::absolute(cache_dir));
        if (!cached) return std::nullopt;
        std::error_code ec;
        if (fs::is_regular_file(*cached, ec) && fs::file_size(*cached, ec) > 0 && !ec) return cached;

        const std::optional<std::string> ffmpeg = find_ffmpeg();
        if (!ffmpeg || options.width <= 0) return std::nullopt;
        ensure_dir(cached->parent_path());

        fs::path temp = *cached;
        temp += "." + temp_tag() + ".tmp";
        struct TempGuard {
            const fs::path& path;
            ~TempGuard() { remove_quietly(path); }
        } guard{temp};

        Attempt result = attempt(poster_command(*ffmpeg, source, temp, options.width, options.at), temp,
                                 options.stop_requested);
        if (result == Attempt::NoFrame && options.at.count() > 0) {
            result = attempt(poster_command(*ffmpeg, source, temp, options.width, std::nullopt), temp,
                             options.stop_requested);
        }
        if (result != Attempt::Made) return std::nullopt;
        replace_file(temp, *cached);
        prune_others(source, *cached);
        return cached;
    } catch (...) {
        // A poster is a nicety: any failure (a folder that cannot be made,
        // ffmpeg that cannot start) just means the row shows none.
        return std::nullopt;
    }
}

PosterMaker::PosterMaker(fs::path cache_dir, Deliver deliver, int width)
    : cache_dir_(std::move(cache_dir)), deliver_(std::move(deliver)), width_(width), worker_([this] { work(); }) {}

PosterMaker::~PosterMaker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PosterMaker::request(const fs::path& video) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Only a waiting request is merged: one being made now may be for a
        // video that was replaced since, so it is made again (from the cache
        // when nothing changed).
        if (std::find(waiting_.begin(), waiting_.end(), video) != waiting_.end()) return;
        waiting_.push_back(video);
    }
    wake_.notify_one();
}

void PosterMaker::work() {
    PosterOptions options;
    options.width = width_;
    options.stop_requested = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    for (;;) {
        fs::path video;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            video = std::move(waiting_.front());
            waiting_.pop_front();
        }
        const std::optional<fs::path> poster = poster_for(video, cache_dir_, options);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        try {
            deliver_(video, poster);
        } catch (...) {
            // The receiver's fault ends that answer only, never the worker.
        }
    }
}

}  // namespace clipmill::media
