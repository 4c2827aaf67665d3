// Poster frames: a small picture of a video for its row of the list, made
// once by ffmpeg and kept in a cache folder, so an unchanged video is never
// decoded again. No widgets here; the window loads the picture itself.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace clipmill::media {

inline constexpr int POSTER_WIDTH = 160;  // px; the height keeps the video's shape

struct PosterOptions {
    int width = POSTER_WIDTH;
    // Where in the video the picture is taken; a shorter clip gives its first frame.
    std::chrono::milliseconds at = std::chrono::seconds(1);
    // Asked a few times a second while ffmpeg runs; once it says yes ffmpeg is
    // ended and no poster is made (POSIX; on Windows ffmpeg runs to its end).
    std::function<bool()> stop_requested;
};

// logs/thumbs under the current working folder, made absolute.
std::filesystem::path poster_cache_dir();

// Where the poster of `video` is kept in `cache_dir`: the video's file name,
// its size and its modification time joined by dots, ".png" at the end
// ("Prompt3.mp4.1048576.1717000000123456789.png"). A video replaced by
// another one gets another name. No value when `video` is not a regular file.
std::optional<std::filesystem::path> poster_cache_path(const std::filesystem::path& video,
                                                       const std::filesystem::path& cache_dir);

// The poster of `video` (a PNG `options.width` pixels wide): the cached one
// when it exists, else one ffmpeg makes now into a temporary name that is
// renamed once whole, after which older posters of a video of that name go.
// No value, and nothing left in the cache, when the video is missing or not
// a video, ffmpeg is missing or fails, or the stop was asked for. Blocking
// (about a tenth of a second per new poster); never throws.
std::optional<std::filesystem::path> poster_for(const std::filesystem::path& video,
                                                const std::filesystem::path& cache_dir,
                                                const PosterOptions& options = {});

// Posters made one at a time on a worker thread of its own, for the window.
// A video asked for again while it still waits is asked for once. Each
// answer goes to `deliver` on the worker thread (the window posts it to its
// own thread); the poster is empty when none could be made.
class PosterMaker {
public:
    using Deliver =
        std::function<void(const std::filesystem::path& video, const std::optional<std::filesystem::path>& poster)>;

    PosterMaker(std::filesystem::path cache_dir, Deliver deliver, int width = POSTER_WIDTH);
    // Drops what still waits, ends a running ffmpeg (see PosterOptions) and
    // joins the worker: no answer comes after it returns. `deliver` must not
    // destroy this object.
    ~PosterMaker();
    PosterMaker(const PosterMaker&) = delete;
    PosterMaker& operator=(const PosterMaker&) = delete;

    void request(const std::filesystem::path& video);

private:
    void work();

    const std::filesystem::path cache_dir_;
    const Deliver deliver_;
    const int width_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::filesystem::path> waiting_;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything above is ready
};

}  // namespace clipmill::media
