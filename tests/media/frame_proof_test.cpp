// The frame proof with the real ffmpeg, on pictures and clips that ffmpeg
// makes here from its own test sources: a clip made from a picture matches
// it at the frame it was made from and not at the other end, another
// picture does not match, and what cannot be compared is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/frame_proof.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;
using media::FrameEnd;
using media::FrameProof;

namespace clipmill::media {
// Failures name the outcome, not its bytes.
void PrintTo(FrameProof p, std::ostream* os) {
    *os << (p == FrameProof::Match ? "Match" : p == FrameProof::Mismatch ? "Mismatch" : "Skipped");
}
}  // namespace clipmill::media

namespace {

// An ASSERT ends only this helper, not the test that called it: picture() and clip() still return
// their path after a failed run, so a later comparison can fail as well. The first failure
// reported is the one to read. The arguments are taken by value because the common options go in
// front of them, and -v error keeps the message down to ffmpeg's errors.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    const auto r = proc::run_capture("ffmpeg", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Pictures and clips in a folder whose name has spaces and Vietnamese
// letters, as a user's own folder of shots would.
class FrameProofTest : public ::testing::Test {
protected:
    // Runs before each test, since ffmpeg does not create missing folders for its output.
    void SetUp() override { fs::create_directories(dir); }

    // Test sources such as testsrc never end, so -frames:v 1 is what stops the run. -update 1 lets
    // the image writer take a plain file name instead of a numbered pattern. The extension of
    // `name` picks the format.
    std::string picture(const std::string& name, const std::string& source) {
        const std::string out = u8string(dir / u8path(name));
        ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-update", "1", out});
        return out;
    }
    // Each picture held for its seconds, one after the other, at `size`
    // (stretched, as a generator stretches a picture to its video's shape).
    std::string clip(const std::string& name, const std::vector<std::pair<std::string, double>>& parts,
                     const std::string& size = "320:180", const std::string& extra = "") {
        std::vector<std::string> args;
        std::string graph;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // These options apply to the -i that follows them, so they must come before it: -loop
            // 1 repeats the picture and -t cuts it off after its seconds.
            args.insert(args.end(), {"-loop", "1", "-t", std::to_string(parts[i].second), "-i", parts[i].first});
            // concat needs inputs of one size and one pixel shape. Scaling without keeping
            // proportions changes the pixel shape, which setsar=1 puts back to square. `extra`
            // comes right after the scale and must start with its own comma. At 25 frames a second
            // a part of 0.04 s is exactly one frame.
            graph += "[" + std::to_string(i) + ":v]scale=" + size + extra + ",setsar=1,fps=25[p" + std::to_string(i) + "];";
        }
        // The order of the labels is the order of playing. Two parts end the graph with
        // [p0][p1]concat=n=2:v=1:a=0, and a single part goes through the same chain with n=1.
        for (std::size_t i = 0; i < parts.size(); ++i) graph += "[p" + std::to_string(i) + "]";
        graph += "concat=n=" + std::to_string(parts.size()) + ":v=1:a=0";
        const std::string out = u8string(dir / u8path(name));
        // yuv420p halves the colour planes in both directions, so libx264 needs an even width and
        // height here.
        args.insert(args.end(), {"-filter_complex", graph, "-c:v", "libx264", "-pix_fmt", "yuv420p", out});
        ffmpeg(args);
        return out;
    }

    // Must stay above `dir`, which is built from its path: members are initialised in the order
    // they are declared.
    testkit::TempWorkDir work{"frame-proof"};
    fs::path dir = work.path() / u8path("Ảnh và video thử");
};

// Starting from 0.0 keeps the sum in doubles. An empty thumbnail would give 0/0, a NaN, and NaN >
// 128 is false, so it would pass for a dark one.
double mean(const std::vector<unsigned char>& t) {
    return std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
}

}  // namespace

TEST_F(FrameProofTest, AClipMatchesThePictureItWasMadeFrom) {
    const std::string pattern = picture("mẫu thử.png", "testsrc=s=640x480");
    const std::string fractal = picture("hình phân dạng.jpg", "mandelbrot=s=640x360");
    const std::string bars = picture("vạch màu.webp", "smptehdbars=s=640x360");
    const std::string bars_too = picture("vạch màu khác.png", "smptebars=s=640x360");
    const std::string plain = picture("nền xanh.png", "color=c=blue:s=320x240");
    const std::string sunset =
        picture("hoàng hôn.png", "gradients=s=640x360:c0=navy:c1=orange:x0=0:y0=0:x1=640:y1=360:nb_colors=2:seed=1");

    struct Case {
        std::string what;
        std::string video;
        FrameEnd end;
        std::string picture;
        FrameProof want;
    };
    const std::string wide = clip("mẫu rộng.mp4", {{pattern, 1}});
    const std::string tall = clip("mẫu dọc.mp4", {{pattern, 1}}, "180:320");
    // The crop keeps the middle 92% each way, so about 4% is lost at each edge.
    const std::string zoomed = clip("phân dạng phóng.mp4", {{fractal, 1}}, "320:180", ",crop=iw*0.92:ih*0.92");
    const std::string brighter = clip("hoàng hôn sáng.mp4", {{sunset, 1}}, "320:180", ",eq=brightness=0.06");
    const std::string bars_then_fractal = clip("vạch rồi phân dạng.mp4", {{bars, 0.5}, {fractal, 1}});
    // 25 plain frames, then a single one of bars. A search that stopped one frame early would see
    // the plain picture and fail both rows that use this clip.
    const std::string plain_then_bars = clip("nền rồi vạch.mp4", {{plain, 1}, {bars, 0.04}});  // one last frame
    const Case cases[] = {
        {"stretched to 16:9", wide, FrameEnd::First, pattern, FrameProof::Match},
        {"stretched to 16:9, last frame", wide, FrameEnd::Last, pattern, FrameProof::Match},
        {"stretched to 9:16", tall, FrameEnd::First, pattern, FrameProof::Match},
        {"zoomed in a little", zoomed, FrameEnd::First, fractal, FrameProof::Match},
        {"brighter", brighter, FrameEnd::First, sunset, FrameProof::Match},
        {"another picture", wide, FrameEnd::First, fractal, FrameProof::Mismatch},
        {"bars of the same colours", clip("vạch.mp4", {{bars, 1}}), FrameEnd::First, bars_too, FrameProof::Mismatch},
        {"a plain picture against a pattern", wide, FrameEnd::First, plain, FrameProof::Mismatch},
        {"a pattern against a plain picture", clip("nền.mp4", {{plain, 1}}), FrameEnd::First, sunset,
         FrameProof::Mismatch},
        {"starts on the bars", bars_then_fractal, FrameEnd::First, bars, FrameProof::Match},
        {"ends on the fractal", bars_then_fractal, FrameEnd::Last, fractal, FrameProof::Match},
        {"does not end on the bars", bars_then_fractal, FrameEnd::Last, bars, FrameProof::Mismatch},
        {"does not start on the fractal", bars_then_fractal, FrameEnd::First, fractal, FrameProof::Mismatch},
        {"its one last frame", plain_then_bars, FrameEnd::Last, bars, FrameProof::Match},
        {"not the frames before it", plain_then_bars, FrameEnd::Last, plain, FrameProof::Mismatch},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(media::prove_frame("ffmpeg", c.video, c.picture, c.end), c.want) << c.what;
    }
}

TEST_F(FrameProofTest, ThumbnailsKeepTheirRowsAndTheFrameAsked) {
    // Dark on the left, light on the right, top to bottom alike.
    const std::string halves = picture("nửa.png", "nullsrc=s=320x240,format=gray,geq=lum='if(lt(X,W/2),20,230)'");
    const auto t = media::grey_thumbnail("ffmpeg", halves, std::nullopt);
    ASSERT_TRUE(t);
    // The loop below reads through a raw pointer, so a short thumbnail has to end the test here.
    ASSERT_EQ(t->size(), static_cast<std::size_t>(media::THUMBNAIL_WIDTH * media::THUMBNAIL_HEIGHT));
    for (int row = 0; row < media::THUMBNAIL_HEIGHT; ++row) {
        // Rows lie one after another with no padding. One byte lost or added would put a pixel of
        // a neighbouring row at an end of this one, dark where light is expected or the reverse,
        // and the checks catch it.
        const unsigned char* r = t->data() + row * media::THUMBNAIL_WIDTH;
        EXPECT_LT(r[0], 40) << "row " << row;
        EXPECT_GT(r[media::THUMBNAIL_WIDTH - 1], 210) << "row " << row;
    }

    // White, then black for its last frame only; and a clip shorter than
    // the stretch of its end that is searched.
    const std::string white = picture("trắng.png", "color=c=white:s=320x180");
    const std::string black = picture("đen.png", "color=c=black:s=320x180");
    const std::string ends_black = clip("trắng rồi đen.mp4", {{white, 2}, {black, 0.04}});
    // Five black frames and one white, 0.24 s in all.
    const std::string short_one = clip("ngắn.mp4", {{black, 0.2}, {white, 0.04}});
    struct Case {
        std::string video;
        FrameEnd end;
        bool light;
    };
    const Case cases[] = {
        {ends_black, FrameEnd::First, true},
        {ends_black, FrameEnd::Last, false},
        {short_one, FrameEnd::First, false},
        {short_one, FrameEnd::Last, true},
    };
    for (const Case& c : cases) {
        const auto frame = media::grey_thumbnail("ffmpeg", c.video, c.end);
        ASSERT_TRUE(frame) << c.video;
        // Black and white lie far on either side of 128, so small shifts from encoding cannot
        // change the answer.
        EXPECT_EQ(mean(*frame) > 128, c.light) << c.video << (c.end == FrameEnd::Last ? ", last" : ", first");
    }
}

TEST_F(FrameProofTest, WhatCannotBeComparedIsSkipped) {
    const std::string pattern = picture("mẫu.png", "testsrc=s=320x240");
    const std::string video = clip("mẫu.mp4", {{pattern, 1}});
    const std::string text = u8string(dir / u8path("không phải video.mp4"));
    // The unnamed stream closes at the end of this statement, so the text is on disk before ffmpeg
    // opens it.
    std::ofstream(u8path(text), std::ios::binary) << "prompt,name\nnot a video\n";
    // The folder is never created, so there is no program to start.
    const std::string missing_program = u8string(dir / "no-ffmpeg-here" / "ffmpeg");

    struct Case {
        std::string what;
        std::string ffmpeg;
        std::string video;
        std::string picture;
    };
    // Each row spoils one input and keeps the others good, so a Skipped can only come from that
    // one.
    const Case cases[] = {
        {"no ffmpeg", missing_program, video, pattern},
        {"not a video", "ffmpeg", text, pattern},
        {"no video file", "ffmpeg", u8string(dir / "gone.mp4"), pattern},
        {"the picture is a video's text", "ffmpeg", video, text},
        {"no picture file", "ffmpeg", video, u8string(dir / "gone.png")},
    };
    for (const Case& c : cases) {
        for (const FrameEnd end : {FrameEnd::First, FrameEnd::Last}) {
            EXPECT_EQ(media::prove_frame(c.ffmpeg, c.video, c.picture, end), FrameProof::Skipped) << c.what;
        }
    }
    EXPECT_FALSE(media::grey_thumbnail(missing_program, pattern, std::nullopt));
    // Nothing is left behind in the temporary folder by any of them.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = u8string(e.path().filename());
        // rfind with position 0 looks only at the start of the name and gives 0 when the prefix is
        // there. The process id limits the check to this run's files, and the dash after it keeps
        // 432 from matching 4321.
        EXPECT_NE(name.rfind("clipmill-frame-" + std::to_string(proc::current_pid()) + "-", 0), 0u) << name;
    }
}

TEST(ThumbnailDistance, ShapeCountsTonesLittleAndSizesMustAgree) {
    const std::size_t n = static_cast<std::size_t>(media::THUMBNAIL_WIDTH * media::THUMBNAIL_HEIGHT);
    std::vector<unsigned char> ramp(n), brighter(n), reversed(n), flat(n, 76), flat_blue(n, 29), flat_near(n, 84);
    for (std::size_t i = 0; i < n; ++i) {
        // The value depends on the column alone: 40, 50, 60 and so on. It fits a byte up to a
        // width of 22, where the last column is 250; a wider thumbnail would wrap around and break
        // the ramp.
        ramp[i] = static_cast<unsigned char>(40 + (i % media::THUMBNAIL_WIDTH) * 10);
        // Lighter and a little flatter, but still rising from left to right: 40 becomes 66, and
        // 250 becomes 255, the most a byte holds.
        brighter[i] = static_cast<unsigned char>(ramp[i] * 0.9 + 30);
        // The same values as the ramp in mirrored order, so the mean is equal and only the layout
        // tells them apart.
        reversed[i] = static_cast<unsigned char>(40 + (media::THUMBNAIL_WIDTH - 1 - i % media::THUMBNAIL_WIDTH) * 10);
    }
    EXPECT_EQ(media::thumbnail_distance(ramp, ramp), 0.0);
    EXPECT_LT(media::thumbnail_distance(ramp, brighter), media::FRAME_MATCH_THRESHOLD);
    EXPECT_GT(media::thumbnail_distance(ramp, reversed), media::FRAME_MATCH_THRESHOLD);
    EXPECT_GT(media::thumbnail_distance(flat, ramp), media::FRAME_MATCH_THRESHOLD);
    // Neither has any shape, so only the tone can separate them: 76 against 29 is 47 levels, while
    // the pair below is 8 apart.
    EXPECT_GT(media::thumbnail_distance(flat, flat_blue), media::FRAME_MATCH_THRESHOLD);
    // Two plain pictures a few grey levels apart cannot be told from one
    // picture redrawn a little brighter.
    EXPECT_LT(media::thumbnail_distance(flat, flat_near), media::FRAME_MATCH_THRESHOLD);
    EXPECT_EQ(media::thumbnail_distance(ramp, std::vector<unsigned char>(n / 2, 40)), 1.0);
    // Two empty thumbnails agree in size, yet they get 1.0 and not the 0.0 of equal pictures.
    EXPECT_EQ(media::thumbnail_distance({}, {}), 1.0);
}
