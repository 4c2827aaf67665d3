// The frame proof, measured: how far a clip made from a picture lies from
// that picture, and from other pictures, by the thumbnail distance and by
// two plainer measures beside it; then the time one check takes. The clips
// are made here by ffmpeg the way a generator might treat a start frame:
// stretched to 16:9 or 9:16, zoomed in a little, brightened, or slowly
// zoomed while it plays. Prints the tables, then runs the timings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/frame_proof.hpp"

namespace {

namespace fs = std::filesystem;
using namespace clipmill;
using media::FrameEnd;

using Thumb = std::vector<unsigned char>;

fs::path g_dir;
std::string g_clip;     // one clip and its picture, for the timings
std::string g_picture;

void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    const auto r = proc::run_capture("ffmpeg", args);
    if (r.exit_code != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
        std::exit(1);
    }
}

struct Picture {
    const char* name;
    const char* source;  // a lavfi source
    const char* ext;
};

// Pairs of like colours with other content sit side by side: a pattern and
// its mirror image, two views of one fractal, two kinds of bars, two reds,
// a gradient and its reverse, two noises.
const Picture PICTURES[] = {
    {"testsrc", "testsrc=s=640x480", ".png"},
    {"testsrc-mirrored", "testsrc=s=640x480,hflip,vflip", ".png"},
    {"testsrc2", "testsrc2=s=640x360", ".jpg"},
    {"mandelbrot", "mandelbrot=s=640x360", ".webp"},
    {"mandelbrot-elsewhere", "mandelbrot=s=640x360:start_x=-0.7:start_y=0.3:start_scale=0.5", ".png"},
    {"smptebars", "smptebars=s=640x360", ".png"},
    {"smptehdbars", "smptehdbars=s=640x360", ".jpg"},
    {"red", "color=c=red:s=640x360", ".png"},
    {"crimson", "color=c=0xC81E3C:s=640x360", ".png"},
    {"blue", "color=c=blue:s=640x360", ".jpg"},
    {"gradient", "gradients=s=640x360:c0=navy:c1=orange:x0=0:y0=0:x1=640:y1=360:nb_colors=2:seed=1", ".png"},
    {"gradient-reversed", "gradients=s=640x360:c0=orange:c1=navy:x0=0:y0=0:x1=640:y1=360:nb_colors=2:seed=1", ".png"},
    // Photo-like: broad soft shapes from a coarse random field, fine grain over them.
    {"noise", "nullsrc=s=12x7,format=rgb24,geq=r=random(1)*255:g=random(2)*255:b=random(3)*255,"
              "scale=640:360:flags=bicubic,noise=alls=30:allf=u", ".jpg"},
    {"noise-turned", "nullsrc=s=12x7,format=rgb24,geq=r=random(1)*255:g=random(2)*255:b=random(3)*255,"
                     "scale=640:360:flags=bicubic,noise=alls=30:allf=u,hflip", ".webp"},
    {"portrait", "mandelbrot=s=360x640:start_x=-0.2:start_y=0.6:start_scale=1.2", ".png"},
};

struct Variant {
    const char* name;
    const char* filter;  // applied to the held picture
};
const Variant VARIANTS[] = {
    {"16:9 stretched", "scale=320:180"},
    {"9:16 stretched", "scale=180:320"},
    {"zoom 8%", "crop=iw*0.92:ih*0.92,scale=320:180"},
    {"brighter", "scale=320:180,eq=brightness=0.08:contrast=1.15:saturation=1.2"},
    {"slow zoom", "scale=640:360,zoompan=z='1+0.006*on':d=25:s=320x180:fps=25"},
};

std::string clip_of(const std::string& picture, const Variant& v, const std::string& out) {
    ffmpeg({"-loop", "1", "-i", picture, "-t", "1", "-r", "25", "-vf", std::string(v.filter) + ",setsar=1",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", out});
    return out;
}

// Half a second of `first`, then a second of `then`.
std::string joined_clip(const std::string& first, const std::string& then, const std::string& out) {
    ffmpeg({"-loop", "1", "-t", "0.5", "-i", first, "-loop", "1", "-t", "1", "-i", then, "-filter_complex",
            "[0:v]scale=320:180,setsar=1,fps=25[a];[1:v]scale=320:180,setsar=1,fps=25[b];[a][b]concat=n=2:v=1:a=0",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", out});
    return out;
}

Thumb thumb(const std::string& file, std::optional<FrameEnd> end) {
    auto t = media::grey_thumbnail("ffmpeg", file, end);
    if (!t) {
        std::fprintf(stderr, "no thumbnail of %s\n", file.c_str());
        std::exit(1);
    }
    return *t;
}

// The plain measures beside the thumbnail distance.
double mean_abs(const Thumb& a, const Thumb& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += std::abs(a[i] - b[i]);
    return s / a.size() / 255.0;
}
double mean_of(const Thumb& a) {
    double m = 0;
    for (unsigned char v : a) m += v;
    return m / a.size();
}
double std_of(const Thumb& a) {
    const double m = mean_of(a);
    double s = 0;
    for (unsigned char v : a) s += (v - m) * (v - m);
    return std::sqrt(s / a.size());
}
// Each thumbnail to zero mean and unit spread (a spread under `floor` grey
// levels counts as `floor`, so a flat picture's noise is not blown up).
double normalised_abs(const Thumb& a, const Thumb& b, double floor) {
    const double ma = mean_of(a), mb = mean_of(b);
    const double sa = std::max(std_of(a), floor), sb = std::max(std_of(b), floor);
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += std::abs((a[i] - ma) / sa - (b[i] - mb) / sb);
    return s / a.size();
}
double one_minus_correlation(const Thumb& a, const Thumb& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    if (saa < 1e-9 || sbb < 1e-9) return saa < 1e-9 && sbb < 1e-9 ? 0.0 : 1.0;
    return 1.0 - sab / std::sqrt(saa * sbb);
}

struct Pair {
    std::string what;
    Thumb frame;
    Thumb picture;
};

struct Measure {
    const char* name;
    std::function<double(const Thumb&, const Thumb&)> f;
};

void report(const std::vector<Pair>& same, const std::vector<Pair>& other) {
    const Measure measures[] = {
        {"thumbnail_distance", media::thumbnail_distance},
        {"mean |a-b| / 255", mean_abs},
        {"1 - correlation", one_minus_correlation},
        {"shape alone (normalised |a-b|, spread floor 16)",
         [](const Thumb& a, const Thumb& b) { return normalised_abs(a, b, 16); }},
        {"tone alone (4 |mean a - mean b| / 255)",
         [](const Thumb& a, const Thumb& b) { return 4 * std::abs(mean_of(a) - mean_of(b)) / 255; }},
    };
    std::printf("\n%zu pairs of a clip and its own picture, %zu of a clip and another picture\n", same.size(),
                other.size());
    for (const Measure& m : measures) {
        auto worst = [&](const std::vector<Pair>& pairs, bool largest) {
            std::vector<std::pair<double, std::string>> d;
            for (const Pair& p : pairs) d.push_back({m.f(p.frame, p.picture), p.what});
            std::sort(d.begin(), d.end());
            if (largest) std::reverse(d.begin(), d.end());
            return d;
        };
        const auto s = worst(same, true);
        const auto o = worst(other, false);
        std::printf("\n== %s: own picture at most %.3f, other pictures at least %.3f (gap %.3f)\n", m.name,
                    s.front().first, o.front().first, o.front().first - s.front().first);
        std::printf("   largest to its own picture:\n");
        for (std::size_t i = 0; i < 8 && i < s.size(); ++i) std::printf("     %.3f  %s\n", s[i].first, s[i].second.c_str());
        std::printf("   smallest to another picture:\n");
        for (std::size_t i = 0; i < 8 && i < o.size(); ++i) std::printf("     %.3f  %s\n", o[i].first, o[i].second.c_str());
    }
    std::printf("\nFRAME_MATCH_THRESHOLD = %.3f; judged wrong by it:\n", media::FRAME_MATCH_THRESHOLD);
    int wrong = 0;
    for (const auto* group : {&same, &other}) {
        for (const Pair& p : *group) {
            const double d = media::thumbnail_distance(p.frame, p.picture);
            if ((d < media::FRAME_MATCH_THRESHOLD) != (group == &same)) {
                std::printf("     %.3f  %s\n", d, p.what.c_str());
                ++wrong;
            }
        }
    }
    std::printf("   %d of %zu\n\n", wrong, same.size() + other.size());
}

void measure() {
    std::map<std::string, std::string> files;
    std::map<std::string, Thumb> stills;
    for (const Picture& p : PICTURES) {
        const std::string file = u8string(g_dir / (std::string(p.name) + p.ext));
        ffmpeg({"-f", "lavfi", "-i", p.source, "-frames:v", "1", "-update", "1", file});
        files[p.name] = file;
        stills[p.name] = thumb(file, std::nullopt);
    }
    std::vector<Pair> same, other;
    std::map<std::string, Thumb> stretched;  // each picture's 16:9 clip, first frame
    int n = 0;
    for (const Picture& p : PICTURES) {
        for (const Variant& v : VARIANTS) {
            const std::string clip = clip_of(files[p.name], v, u8string(g_dir / ("clip " + std::to_string(++n) + ".mp4")));
            const Thumb first = thumb(clip, FrameEnd::First);
            same.push_back({std::string(p.name) + ", " + v.name + ", first frame", first, stills[p.name]});
            if (v.filter == VARIANTS[0].filter) {
                stretched[p.name] = first;
                same.push_back({std::string(p.name) + ", " + v.name + ", last frame", thumb(clip, FrameEnd::Last),
                                stills[p.name]});
                if (g_clip.empty()) g_clip = clip, g_picture = files[p.name];
            }
        }
    }
    // The last frame of a clip that ends on the picture, and of one that
    // leaves it: the proof of an end frame.
    for (std::size_t i = 0; i < std::size(PICTURES); ++i) {
        const Picture& p = PICTURES[i];
        const Picture& q = PICTURES[(i + 3) % std::size(PICTURES)];
        const std::string ends = joined_clip(files[q.name], files[p.name], u8string(g_dir / ("ends " + std::to_string(i) + ".mp4")));
        same.push_back({std::string(q.name) + " then " + p.name + ", last frame vs " + p.name,
                        thumb(ends, FrameEnd::Last), stills[p.name]});
        other.push_back({std::string(q.name) + " then " + p.name + ", last frame vs " + q.name,
                         thumb(ends, FrameEnd::Last), stills[q.name]});
    }
    for (const Picture& p : PICTURES) {
        for (const Picture& q : PICTURES) {
            if (&p == &q) continue;
            other.push_back({std::string(q.name) + " clip vs " + p.name, stretched[q.name], stills[p.name]});
        }
    }
    report(same, other);
}

void BM_ProveFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(media::prove_frame("ffmpeg", g_clip, g_picture, FrameEnd::First));
    }
}
BENCHMARK(BM_ProveFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProveLastFrame(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(media::prove_frame("ffmpeg", g_clip, g_picture, FrameEnd::Last));
    }
}
BENCHMARK(BM_ProveLastFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_dir = fs::temp_directory_path() / u8path("clipmill frame proof " + std::to_string(proc::current_pid()) + " ảnh");
    fs::create_directories(g_dir);
    measure();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
