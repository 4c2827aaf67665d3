// Poster frames with the real ffmpeg on clips that ffmpeg makes here: the
// picture's size and moment, the cache and its keys, what gives no poster,
// and the worker that the window asks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/poster_frame.hpp"
#include "support/scoped_path.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;
using namespace std::chrono_literals;

namespace {

// PATH set for the scope of a test and put back afterwards.
using testkit::ScopedPath;

// A clip that is black for `black` seconds and white for `white` seconds
// (either may be 0), so the picture shows which moment was taken.
void make_clip(const fs::path& out, const std::string& size, double black, double white) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    std::vector<std::string> parts;
    for (const auto& [colour, seconds] : {std::pair{"black", black}, std::pair{"white", white}}) {
        if (seconds <= 0) continue;
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 std::string("color=c=") + colour + ":s=" + size + ":r=25:d=" + std::to_string(seconds)});
        parts.push_back("[" + std::to_string(parts.size()) + ":v]");
    }
    std::string graph;
    for (const auto& p : parts) graph += p;
    graph += "concat=n=" + std::to_string(parts.size()) + ":v=1:a=0";
    args.insert(args.end(), {"-filter_complex", graph, "-c:v", "libx264", "-pix_fmt", "yuv420p", u8string(out)});
    const auto r = proc::run_capture("ffmpeg", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Width and height from a PNG's header, read by its bytes.
std::optional<std::pair<int, int>> png_size(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::array<unsigned char, 24> h{};
    if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
    static constexpr std::array<unsigned char, 8> SIG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(SIG.begin(), SIG.end(), h.begin()) || std::string(h.begin() + 12, h.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    auto be = [&](int at) { return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]; };
    return std::pair{be(16), be(20)};
}

// The picture's mean brightness (0-255), as ffmpeg decodes it.
int brightness(const fs::path& png) {
    const auto r = proc::run_capture("ffmpeg", {"-v", "error", "-i", u8string(png), "-vf", "scale=1:1", "-f",
                                                "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    return r.exit_code == 0 && r.out.size() == 1 ? static_cast<unsigned char>(r.out[0]) : -1;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(u8string(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct FileIdentity {
    ino_t inode = 0;
    long long mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// A video moved over its old file in one step, as a finished download is.
void replace_with(const fs::path& target, const std::string& size, double black, double white) {
    const fs::path fresh = target.parent_path() / "fresh.mp4";
    make_clip(fresh, size, black, white);
    fs::rename(fresh, target);
}

class Poster : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty resource folder: ffmpeg is the one on PATH, or none.
        fs::create_directories(dir.path() / "res");
        set_resource_dir(dir.path() / "res");
        fs::create_directories(videos);
    }

    testkit::TempWorkDir dir{"poster"};
    fs::path videos = dir.path() / "Downloads";
    fs::path cache = media::poster_cache_dir();
};

}  // namespace

TEST(PosterCacheDir, IsLogsThumbsUnderTheWorkingFolder) {
    testkit::TempWorkDir dir("poster-dir");
    EXPECT_EQ(media::poster_cache_dir(), fs::current_path() / "logs" / "thumbs");
    EXPECT_TRUE(media::poster_cache_dir().is_absolute());
}

struct ShapeCase {
    const char* name;
    std::string size;
    double black;
    double white;
    std::pair<int, int> expected;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PosterShape : public Poster, public ::testing::WithParamInterface<ShapeCase> {};

// Each clip is white where the poster must be taken and black before: at
// its first second, or its first frame when it is shorter than that.
TEST_P(PosterShape, IsAPngOfTheWidthTakenAtTheRightMoment) {
    const ShapeCase& c = GetParam();
    const fs::path video = videos / "Prompt1.mp4";
    make_clip(video, c.size, c.black, c.white);

    const auto poster = media::poster_for(video, cache);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->parent_path(), cache);
    EXPECT_EQ(png_size(*poster), c.expected);
    EXPECT_GT(brightness(*poster), 200);
    // The temporary file is gone; the poster is all the cache holds.
    EXPECT_EQ(names_in(cache), std::vector<std::string>{u8string(poster->filename())});
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PosterShape,
    ::testing::Values(ShapeCase{"Landscape", "640x360", 0.8, 2.0, {160, 90}},
                      ShapeCase{"Portrait", "360x640", 0.8, 1.0, {160, 284}},
                      // ffmpeg finds nothing at 1 s in it and exits cleanly without a picture.
                      ShapeCase{"ShorterThanASecond", "320x240", 0.0, 0.6, {160, 120}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Poster, ShorterClipGivesItsFirstFrameNotItsLast) {
    // White for 0.4 s, then black for 0.4 s: only the first frame is white.
    const fs::path video = videos / "Prompt2.mp4";
    const fs::path white = videos / "w.mp4";
    make_clip(white, "320x240", 0, 0.4);
    const auto r = proc::run_capture(
        "ffmpeg", {"-v", "error", "-y", "-i", u8string(white), "-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=0.4",
                   "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                   u8string(video)});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const auto poster = media::poster_for(video, cache);
    ASSERT_TRUE(poster);
    EXPECT_GT(brightness(*poster), 200);
}

TEST_F(Poster, ANameWithPercentQuotesAndVietnameseLettersKeepsItsPoster) {
    const fs::path video = videos / u8path("Phở 100%d 'bản' [1].mp4");
    make_clip(video, "320x240", 1.0, 1.0);

    const auto poster = media::poster_for(video, cache);
    ASSERT_TRUE(poster);
    EXPECT_EQ(png_size(*poster), (std::pair{160, 120}));
    EXPECT_EQ(u8string(poster->filename()).rfind("Phở 100%d 'bản' [1].mp4.", 0), 0u) << u8string(*poster);
    EXPECT_EQ(names_in(cache).size(), 1u);
}

TEST_F(Poster, AnUnchangedVideoIsNeverDecodedAgain) {
    const fs::path video = videos / "Prompt1.mp4";
    make_clip(video, "640x360", 1.0, 1.0);
    const auto first = media::poster_for(video, cache);
    ASSERT_TRUE(first);
    const FileIdentity before = identity(*first);

    // Without any ffmpeg the cached poster is still there to be had, as it
    // was: nothing wrote it again.
    const fs::path empty_bin = dir.path() / "empty-bin";
    fs::create_directories(empty_bin);
    ScopedPath no_ffmpeg(u8string(empty_bin));
    const auto again = media::poster_for(video, cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(identity(*again), before);

    // A video without a poster yet gets none, and nothing is left for it.
    const fs::path other = videos / "Prompt2.mp4";
    fs::copy_file(video, other);
    EXPECT_FALSE(media::poster_for(other, cache));
    EXPECT_EQ(names_in(cache), std::vector<std::string>{u8string(first->filename())});
}

TEST_F(Poster, AReplacedVideoGetsANewPosterAndTheOldOneGoes) {
    const fs::path video = videos / "Prompt1.mp4";
    const fs::path neighbour = videos / "Prompt11.mp4";
    make_clip(video, "640x360", 1.0, 1.0);
    make_clip(neighbour, "640x360", 1.0, 1.0);
    const auto old_poster = media::poster_for(video, cache);
    const auto neighbour_poster = media::poster_for(neighbour, cache);
    ASSERT_TRUE(old_poster && neighbour_poster);
    const auto old_size = fs::file_size(video);
    const auto old_time = fs::last_write_time(video);

    // Even with the old modification time, the other size tells it apart.
    replace_with(video, "360x640", 0.8, 3.0);
    fs::last_write_time(video, old_time);
    ASSERT_NE(fs::file_size(video), old_size);
    const auto new_poster = media::poster_for(video, cache);
    ASSERT_TRUE(new_poster);
    EXPECT_NE(*new_poster, *old_poster);
    EXPECT_EQ(png_size(*new_poster), (std::pair{160, 284}));  // the new video's shape, so decoded again
    EXPECT_FALSE(fs::exists(*old_poster));
    EXPECT_TRUE(fs::exists(*neighbour_poster));
    EXPECT_EQ(names_in(cache).size(), 2u);
}

TEST_F(Poster, TheKeyFollowsSizeAndModificationTime) {
    const fs::path video = videos / "Prompt4.mp4";
    make_clip(video, "320x240", 1.0, 1.0);
    const auto key = media::poster_cache_path(video, cache);
    ASSERT_TRUE(key);
    EXPECT_EQ(media::poster_cache_path(video, cache), key);

    // Same bytes, same size, another modification time: another key.
    fs::last_write_time(video, fs::last_write_time(video) - 1h);
    const auto touched = media::poster_cache_path(video, cache);
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *key);
    EXPECT_EQ(u8string(touched->filename()).rfind("Prompt4.mp4." + std::to_string(fs::file_size(video)) + ".", 0),
              0u);

    EXPECT_FALSE(media::poster_cache_path(videos / "Prompt9.mp4", cache));
    EXPECT_FALSE(media::poster_cache_path(videos, cache));
}

TEST_F(Poster, WhatACrashedRunLeftForTheVideoIsCleanedOnlyWhenOld) {
    const fs::path video = videos / "Prompt1.mp4";
    make_clip(video, "320x240", 1.0, 1.0);
    fs::create_directories(cache);
    auto plant = [&](const std::string& name, std::chrono::minutes age) {
        const fs::path p = cache / name;
        std::ofstream(p) << "half";
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    };
    const fs::path old_temp = plant("Prompt1.mp4.10.20.png.4242-1.tmp", 60min);
    const fs::path young_temp = plant("Prompt1.mp4.10.20.png.4242-2.tmp", 0min);
    const fs::path old_poster = plant("Prompt1.mp4.10.20.png", 60min);
    const fs::path not_ours = plant("Prompt1.mp4.notes.txt", 60min);

    ASSERT_TRUE(media::poster_for(video, cache));
    EXPECT_FALSE(fs::exists(old_temp));
    EXPECT_FALSE(fs::exists(old_poster));
    EXPECT_TRUE(fs::exists(young_temp));  // another program may still be writing it
    EXPECT_TRUE(fs::exists(not_ours));
}

struct NoPosterCase {
    const char* name;
    // Makes the input in `videos` and returns it.
    fs::path (*make)(const fs::path& videos);
    bool stop = false;
};
void PrintTo(const NoPosterCase& c, std::ostream* os) { *os << c.name; }

class NoPoster : public Poster, public ::testing::WithParamInterface<NoPosterCase> {};

TEST_P(NoPoster, GivesNothingAndLeavesNothingInTheCache) {
    const fs::path input = GetParam().make(videos);
    media::PosterOptions options;
    if (GetParam().stop) options.stop_requested = [] { return true; };
    EXPECT_FALSE(media::poster_for(input, cache, options));
    EXPECT_EQ(names_in(cache), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NoPoster,
    ::testing::Values(
        NoPosterCase{"Missing", [](const fs::path& v) { return v / "Prompt1.mp4"; }},
        NoPosterCase{"Empty",
                     [](const fs::path& v) {
                         std::ofstream(v / "Prompt1.mp4");
                         return v / "Prompt1.mp4";
                     }},
        NoPosterCase{"Text",
                     [](const fs::path& v) {
                         std::ofstream(v / "Prompt1.mp4") << "<html><body>Không tìm thấy</body></html>\n";
                         return v / "Prompt1.mp4";
                     }},
        NoPosterCase{"Folder", [](const fs::path& v) { return v; }},
        NoPosterCase{"CutVideo",
                     [](const fs::path& v) {
                         make_clip(v / "whole.mp4", "640x360", 1.0, 1.0);
                         std::ifstream in(v / "whole.mp4", std::ios::binary);
                         std::string head(1024, '\0');
                         in.read(head.data(), static_cast<std::streamsize>(head.size()));
                         std::ofstream(v / "Prompt1.mp4", std::ios::binary) << head;
                         return v / "Prompt1.mp4";
                     }},
        NoPosterCase{"Stopped",
                     [](const fs::path& v) {
                         make_clip(v / "Prompt1.mp4", "640x360", 1.0, 1.0);
                         return v / "Prompt1.mp4";
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// What a PosterMaker delivered, in order, for the test thread to wait on.
class Deliveries {
public:
    void add(const fs::path& video, const std::optional<fs::path>& poster) {
        std::lock_guard lock(mutex_);
        got_.emplace_back(video, poster);
        changed_.notify_all();
    }
    bool wait_for_count(std::size_t n, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    }
    std::vector<std::pair<fs::path, std::optional<fs::path>>> all() {
        std::lock_guard lock(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<fs::path, std::optional<fs::path>>> got_;
};

// Holds the worker inside its first delivery until the test lets it go, so
// that what is asked meanwhile is certainly still waiting.
class Gate {
public:
    void enter_and_wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

}  // namespace

TEST_F(Poster, MakerAnswersEachVideoOnceAndMergesWhatStillWaits) {
    make_clip(videos / "Prompt1.mp4", "640x360", 1.0, 1.0);
    for (const char* name : {"Prompt2.mp4", "Prompt3.mp4", "Prompt4.mp4"}) {
        fs::copy_file(videos / "Prompt1.mp4", videos / name);
    }
    std::ofstream(videos / "Prompt5.mp4") << "not a video";

    Deliveries got;
    Gate gate;
    bool first = true;
    {
        media::PosterMaker maker(cache, [&](const fs::path& video, const std::optional<fs::path>& poster) {
            got.add(video, poster);
            if (std::exchange(first, false)) gate.enter_and_wait();
        });
        maker.request(videos / "Prompt1.mp4");
        ASSERT_TRUE(gate.wait_entered());
        for (const char* name : {"Prompt2.mp4", "Prompt3.mp4", "Prompt2.mp4", "Prompt5.mp4", "Prompt3.mp4",
                                 "Prompt4.mp4", "Prompt2.mp4", "Prompt1.mp4"}) {
            maker.request(videos / name);
        }
        gate.open();
        ASSERT_TRUE(got.wait_for_count(6));
    }

    const auto all = got.all();
    std::vector<std::string> order;
    for (const auto& [video, poster] : all) order.push_back(u8string(video.filename()));
    // Prompt1 was no longer waiting when asked again, so it is answered again.
    EXPECT_EQ(order, (std::vector<std::string>{"Prompt1.mp4", "Prompt2.mp4", "Prompt3.mp4", "Prompt5.mp4",
                                               "Prompt4.mp4", "Prompt1.mp4"}));
    for (const auto& [video, poster] : all) {
        if (video.filename() == "Prompt5.mp4") {
            EXPECT_FALSE(poster);
        } else {
            ASSERT_TRUE(poster) << video;
            EXPECT_EQ(poster, media::poster_cache_path(video, cache));
            EXPECT_EQ(png_size(*poster), (std::pair{160, 90}));
        }
    }
    EXPECT_EQ(all[0].second, all[5].second);
}

TEST_F(Poster, MakerStopsPromptlyWithRequestsWaiting) {
    make_clip(videos / "Prompt0.mp4", "1280x720", 1.0, 2.0);
    constexpr int COUNT = 40;
    for (int i = 1; i < COUNT; ++i) {
        fs::copy_file(videos / "Prompt0.mp4", videos / ("Prompt" + std::to_string(i) + ".mp4"));
    }
    Deliveries got;
    const auto started = std::chrono::steady_clock::now();
    {
        media::PosterMaker maker(cache, [&](const fs::path& v, const std::optional<fs::path>& p) { got.add(v, p); });
        for (int i = 0; i < COUNT; ++i) maker.request(videos / ("Prompt" + std::to_string(i) + ".mp4"));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const std::size_t delivered = got.all().size();
    EXPECT_LT(delivered, static_cast<std::size_t>(COUNT));  // what waited was dropped, not made
    // A hang guard, far above the fraction of a second this takes.
    EXPECT_LT(took, 20s);
    // Only whole posters, one per delivered answer at most; no temporary file.
    for (const auto& name : names_in(cache)) {
        EXPECT_EQ(png_size(cache / name), (std::pair{160, 90})) << name;
    }
    EXPECT_LE(names_in(cache).size(), delivered + 1);
}
