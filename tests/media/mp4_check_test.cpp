// The MP4 check on real files: the simulator's clips, files ffmpeg makes
// here in its several layouts (a readable one rewritten to the 64-bit and
// to-the-end box sizes that large files use, which ffprobe must still read),
// cut copies, and what a video address can give instead of a video.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/process.hpp"
#include "media/mp4_check.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::string put_be(std::uint64_t v, int bytes) {
    std::string out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
    return out;
}

struct Box {
    std::string type;
    std::size_t at;
    std::size_t size;
};

// The top-level boxes of a file that uses 32-bit sizes only (what ffmpeg
// writes for small files); the test reads them its own way.
std::vector<Box> boxes_of(const std::string& file) {
    std::vector<Box> out;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        const std::size_t size = be32(file, at);
        out.push_back({file.substr(at + 4, 4), at, size});
        if (size < 8) break;
        at += size;
    }
    return out;
}

const Box& box(const std::vector<Box>& boxes, const std::string& type) {
    for (const auto& b : boxes) {
        if (b.type == type) return b;
    }
    throw std::runtime_error("no " + type + " box");
}

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = proc::run_capture("ffmpeg", all);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// ffprobe finds a video stream in the file.
bool ffprobe_reads(const fs::path& p) {
    const auto r = proc::run_capture(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                    p.string()});
    return r.exit_code == 0 && r.out.find("h264") != std::string::npos;
}

class Mp4Check : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x90:rate=25",
                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"};
        auto make = [&](const char* name, std::vector<std::string> extra) {
            std::vector<std::string> args = picture;
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back((dir.path() / name).string());
            ffmpeg(args);
        };
        make("plain.mp4", {});                                          // ftyp free mdat moov
        make("faststart.mp4", {"-movflags", "+faststart"});             // ftyp moov free mdat
        make("fragmented.mp4", {"-movflags", "frag_keyframe+empty_moov"});  // ftyp moov moof mdat ... mfra
        ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36", "-frames:v", "1", (dir.path() / "poster.png").string()});
        ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x36", "-frames:v", "1", (dir.path() / "thumb.jpg").string()});
        plain = read_file(dir.path() / "plain.mp4");
        faststart = read_file(dir.path() / "faststart.mp4");
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / name;
        write_file(p, bytes);
        return p;
    }

    testkit::TempWorkDir dir{"mp4-check"};
    std::string plain;
    std::string faststart;
};

TEST_F(Mp4Check, WholeVideosInEveryLayoutPass) {
    for (const auto& entry : fs::directory_iterator(CLIPMILL_SIM_CLIPS_DIR)) {
        if (entry.path().extension() != ".mp4") continue;
        EXPECT_EQ(media::mp4_problem(entry.path()), std::nullopt) << entry.path();
    }
    for (const char* name : {"plain.mp4", "faststart.mp4", "fragmented.mp4"}) {
        EXPECT_EQ(media::mp4_problem(dir.path() / name), std::nullopt) << name;
    }

    // The 64-bit form ffmpeg writes for a large mdat: the 8-byte "free" box
    // before it becomes the room for the 64-bit size.
    const auto b = boxes_of(plain);
    const Box& free = box(b, "free");
    const Box& mdat = box(b, "mdat");
    ASSERT_EQ(free.size, 8u);
    ASSERT_EQ(free.at + 8, mdat.at);
    const std::string large = plain.substr(0, free.at) + put_be(1, 4) + "mdat" + put_be(mdat.size + 8, 8) +
                              plain.substr(mdat.at + 8);
    ASSERT_EQ(large.size(), plain.size());
    const fs::path large_file = file("largesize.mp4", large);
    EXPECT_TRUE(ffprobe_reads(large_file)) << "the rewritten file is not a video to ffprobe";
    EXPECT_EQ(media::mp4_problem(large_file), std::nullopt);

    // Size 0: the last box runs to the end of the file.
    const auto fb = boxes_of(faststart);
    ASSERT_EQ(fb.back().type, "mdat");
    std::string to_end = faststart;
    to_end.replace(fb.back().at, 4, put_be(0, 4));
    const fs::path to_end_file = file("to-end.mp4", to_end);
    EXPECT_TRUE(ffprobe_reads(to_end_file)) << "the rewritten file is not a video to ffprobe";
    EXPECT_EQ(media::mp4_problem(to_end_file), std::nullopt);
}

TEST_F(Mp4Check, CutFilesAndOtherBodiesAreRefusedWithAReason) {
    const auto b = boxes_of(plain);
    const Box& mdat = box(b, "mdat");
    const Box& moov = box(b, "moov");
    const auto fb = boxes_of(faststart);
    const Box& fast_moov = box(fb, "moov");
    std::string mdat_to_end_early = plain;  // size 0 on a box that is not last swallows the moov
    mdat_to_end_early.replace(mdat.at, 4, put_be(0, 4));
    std::string tiny_largesize = plain.substr(0, box(b, "free").at) + put_be(1, 4) + "mdat" + put_be(12, 8) +
                                 plain.substr(mdat.at + 8);
    std::string no_moov = faststart.substr(0, fast_moov.at) + faststart.substr(fast_moov.at + fast_moov.size);

    const struct {
        const char* name;
        std::string bytes;
        const char* reason;  // a word the reason must hold
    } cases[] = {
        {"one byte short", plain.substr(0, plain.size() - 1), "cut"},
        {"cut inside the mdat", plain.substr(0, mdat.at + mdat.size / 2), "cut"},
        {"cut inside the moov", faststart.substr(0, fast_moov.at + fast_moov.size / 3), "cut"},
        {"cut inside a box header", plain.substr(0, moov.at + 5), "cut"},
        {"only the ftyp box", plain.substr(0, b.front().size), "moov"},
        {"no moov box", no_moov, "moov"},
        {"bytes after the last box", plain + "junk", "box"},
        {"a whole second file after the first", plain + plain, "ftyp"},
        {"size 0 on a box that is not the last", mdat_to_end_early, "moov"},
        {"64-bit size smaller than its header", tiny_largesize, "size"},
        {"an HTML page", "<!DOCTYPE html><html><body>Sign in</body></html>", "<!DOCTYPE"},
        {"a PNG poster", read_file(dir.path() / "poster.png"), "PNG"},
        {"a JPEG thumbnail", read_file(dir.path() / "thumb.jpg"), "ftyp"},
        {"empty", "", "empty"},
        {"seven bytes", plain.substr(0, 7), "ftyp"},
    };
    for (const auto& c : cases) {
        const auto problem = media::mp4_problem(file("case.bin", c.bytes));
        ASSERT_TRUE(problem.has_value()) << c.name;
        EXPECT_NE(problem->find(c.reason), std::string::npos) << c.name << ": " << *problem;
    }
    EXPECT_TRUE(media::mp4_problem(dir.path() / "no such file").has_value());
}

}  // namespace
