#include "media/frame_proof.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/merge_child.hpp"

namespace clipmill::media {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t THUMBNAIL_BYTES = static_cast<std::size_t>(THUMBNAIL_WIDTH) * THUMBNAIL_HEIGHT;

// One thumbnail takes ffmpeg a tenth of a second; a run still going after
// this long is stuck (a file on a network drive that stopped answering)
// and is ended (POSIX; on Windows ffmpeg runs to its end).
constexpr auto FFMPEG_TIME_LIMIT = std::chrono::seconds(20);

// The last frame is searched for in the last second: any clip has a frame
// there, and decoding from the keyframe before it is a fraction of the clip.
constexpr const char* LAST_SECOND = "-1";

// Grey levels: a plain picture's thumbnail, after an encoder has been
// through it, spreads under one.
constexpr double FLAT_SPREAD = 16.0;
// A tone difference of a quarter of the grey scale counts as a wholly
// different shape.
constexpr double TONE_WEIGHT = 4.0;

struct Spread {
    double mean = 0;
    double deviation = 0;
};

Spread spread_of(const std::vector<unsigned char>& t) {
    Spread s;
    for (unsigned char v : t) s.mean += v;
    s.mean /= static_cast<double>(t.size());
    for (unsigned char v : t) s.deviation += (v - s.mean) * (v - s.mean);
    s.deviation = std::sqrt(s.deviation / static_cast<double>(t.size()));
    return s;
}

fs::path temp_output() {
    static std::atomic<unsigned long> serial{0};
    return fs::temp_directory_path() /
           ("clipmill-frame-" + std::to_string(proc::current_pid()) + "-" + std::to_string(++serial) + ".gray");
}

std::vector<std::string> thumbnail_command(const std::string& ffmpeg, const std::string& file,
                                           std::optional<FrameEnd> frame, bool seek_to_end, const fs::path& out) {
    std::vector<std::string> argv = {ffmpeg, "-nostdin", "-v", "error", "-y"};
    if (seek_to_end) argv.insert(argv.end(), {"-sseof", LAST_SECOND});
    argv.insert(argv.end(), {"-i", file, "-map", "0:v:0", "-an", "-sn", "-dn"});
    // The last frame: every frame of the last second is written and the
    // last one kept, since nothing tells ffmpeg which frame is the last
    // before it has read past it.
    if (frame != FrameEnd::Last) argv.insert(argv.end(), {"-frames:v", "1"});
    // "area" averages every source pixel into its thumbnail pixel, so a
    // fine pattern shrinks to its mean instead of to whichever pixels a
    // sparser filter happens to sample.
    argv.insert(argv.end(), {"-vf",
                             "scale=" + std::to_string(THUMBNAIL_WIDTH) + ":" + std::to_string(THUMBNAIL_HEIGHT) +
                                 ":flags=area,format=gray",
                             "-f", "rawvideo", "-pix_fmt", "gray", u8string(out)});
    return argv;
}

std::optional<std::vector<unsigned char>> run_thumbnail(const std::vector<std::string>& argv, const fs::path& out) {
    struct Remove {
        const fs::path& path;
        ~Remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } remove{out};
    const auto deadline = std::chrono::steady_clock::now() + FFMPEG_TIME_LIMIT;
    const MergeChildEnd end = run_merge_child(argv, [deadline] { return std::chrono::steady_clock::now() > deadline; });
    if (end.stopped || end.exit_code != 0) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < THUMBNAIL_BYTES || bytes.size() % THUMBNAIL_BYTES != 0) return std::nullopt;
    return std::vector<unsigned char>(bytes.end() - static_cast<std::ptrdiff_t>(THUMBNAIL_BYTES), bytes.end());
}

}  // namespace

std::optional<std::vector<unsigned char>> grey_thumbnail(const std::string& ffmpeg, const std::string& file,
                                                         std::optional<FrameEnd> frame) {
    try {
        const fs::path out = temp_output();
        if (frame == FrameEnd::Last) {
            if (auto t = run_thumbnail(thumbnail_command(ffmpeg, file, frame, true, out), out)) return t;
            // A file whose end cannot be sought (a stream without an index)
            // is decoded whole.
        }
        return run_thumbnail(thumbnail_command(ffmpeg, file, frame, false, out), out);
    } catch (...) {
        // ffmpeg that cannot start, a temporary folder that cannot be had:
        // no thumbnail, so no proof either way.
        return std::nullopt;
    }
}

double thumbnail_distance(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    const Spread sa = spread_of(a), sb = spread_of(b);
    // The shapes: each thumbnail at zero mean and unit spread, so a brighter
    // or flatter redraw of the picture lines up with it. A spread under
    // FLAT_SPREAD grey levels is taken as that much: a plain picture's few
    // levels of encoder noise must not be blown up into shapes.
    const double da = std::max(sa.deviation, FLAT_SPREAD), db = std::max(sb.deviation, FLAT_SPREAD);
    double shape = 0;
    for (std::size_t i = 0; i < a.size(); ++i) shape += std::abs((a[i] - sa.mean) / da - (b[i] - sb.mean) / db);
    shape /= static_cast<double>(a.size());
    // The tone: what alone tells a plain red picture from a plain blue one,
    // weighed so that a redraw a tenth brighter stays below the threshold.
    const double tone = std::abs(sa.mean - sb.mean) / 255.0 * TONE_WEIGHT;
    return std::max(shape, tone);
}

FrameProof prove_frame(const std::string& ffmpeg, const std::string& video, const std::string& picture, FrameEnd end) {
    const auto frame = grey_thumbnail(ffmpeg, video, end);
    if (!frame) return FrameProof::Skipped;
    const auto still = grey_thumbnail(ffmpeg, picture, std::nullopt);
    if (!still) return FrameProof::Skipped;
    return thumbnail_distance(*frame, *still) < FRAME_MATCH_THRESHOLD ? FrameProof::Match : FrameProof::Mismatch;
}

}  // namespace clipmill::media
