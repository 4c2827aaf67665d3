/*
 * Tells a picture's kind from its leading bytes and turns one or two pictures into a short silent
 * MP4 by running ffmpeg. The clip maker writes the pictures into a folder of its own, builds one
 * argument list for both the one-picture and two-picture cases, runs the program and reads the
 * result back into memory. Failures of the folder, the files or the program come back as an empty
 * optional, and the folder is removed on every way out.
 */
#include "sim_pictures.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/process.hpp"
#include "core/search_path.hpp"

namespace clipmill::sim {

namespace fs = std::filesystem;

std::string picture_type(std::string_view b) {
    auto starts = [&b](std::string_view head, std::size_t at = 0) {
        // The length is tested first because substr throws when its start lies past the end; short
        // or empty input simply fails to match.
        return b.size() >= at + head.size() && b.substr(at, head.size()) == head;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("\xff\xd8\xff")) return "jpeg";
    // RIFF is a container shared with other formats, and bytes 4 to 7 hold a size, so the kind is
    // read at offset 8. The input needs at least 8 + 4 = 12 bytes to match.
    if (starts("RIFF") && starts("WEBP", 8)) return "webp";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    return "";
}

std::optional<std::string> sim_ffmpeg(const std::string& configured) {
    // A configured path is returned without a look at the disk. If it is wrong, that shows when
    // make_frames_clip tries to run it and returns no value.
    if (!configured.empty()) return configured;
    return which("ffmpeg");
}

namespace {

// Takes the names picture_type returns. Anything else, the empty string included, is given ".png".
const char* extension_of(const std::string& type) {
    if (type == "jpeg") return ".jpg";
    if (type == "webp") return ".webp";
    if (type == "gif") return ".gif";
    return ".png";
}

bool write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so the write does nothing and this one
    // test reports both failures. Empty `bytes` count as success and leave an empty file.
    return static_cast<bool>(out);
}

// A folder of its own per clip, so clips made at once never share a file.
fs::path work_dir() {
    static std::atomic<int> counter{0};
    // The process id keeps two running simulators apart and the atomic counter keeps calls within
    // one apart, for example "flowsim-frames-4321-1" and then "-2". This only makes the name; the
    // caller creates the folder.
    return fs::temp_directory_path() /
           ("flowsim-frames-" + std::to_string(proc::current_pid()) + "-" + std::to_string(++counter));
}

}  // namespace

// A null `end` means a one-second clip of the start picture alone. Width and height must be even,
// since the encoder refuses yuv420p video with an odd side and the call then returns no value.
std::optional<std::string> make_frames_clip(const std::string& ffmpeg, const FramePicture& start,
                                            const FramePicture* end, int width, int height) {
    std::error_code ec;
    const fs::path dir = work_dir();
    fs::create_directories(dir, ec);
    if (ec) return std::nullopt;
    // Removes the folder on each later return and on an exception. It is declared before the input
    // stream below, so that stream is destroyed, and its file closed, before the folder is
    // deleted; some systems refuse to delete an open file.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const fs::path start_file = dir / (std::string("start") + extension_of(start.type));
    const fs::path end_file = end ? dir / (std::string("end") + extension_of(end->type)) : fs::path();
    const fs::path out_file = dir / "clip.mp4";
    if (!write_file(start_file, start.bytes) || (end && !write_file(end_file, end->bytes))) return std::nullopt;

    // 24 frames a second, baseline H.264 and mono AAC at 44.1 kHz: the
    // built-in clips' stream parameters, so a stream-copy join of a
    // picture's clip with text clips of the same size works too.
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    // Both pictures go through the same chain because concat needs inputs of equal size and pixel
    // shape. For 1280 by 720 it begins "scale=1280:720,setsar=1", which stretches a square picture
    // rather than padding it.
    const std::string shape = "scale=" + size + ",setsar=1,fps=24,format=yuv420p";
    // ffmpeg applies options to the next file named, so the loop, rate and one-second limit must
    // stand before "-i". Without the limit a looped still picture would go on for ever.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-loop", "1", "-framerate", "24", "-t", "1", "-i", start_file.string()};
    if (end) {
        for (const char* a : {"-loop", "1", "-framerate", "24", "-t", "1", "-i"}) args.emplace_back(a);
        args.push_back(end_file.string());
    }
    // One second per picture. The value is used twice: to end the otherwise endless silent source,
    // and to cap the output.
    const std::string seconds = end ? "2" : "1";
    for (const char* a : {"-f", "lavfi", "-t"}) args.emplace_back(a);
    args.push_back(seconds);
    args.emplace_back("-i");
    args.emplace_back("anullsrc=r=44100:cl=mono");
    // Inputs are numbered in the order they are added. The silence is input 1 after a single
    // picture and input 2 after a pair, so adding another input ahead of it means changing this.
    const std::string audio_input = end ? "2:a" : "1:a";
    args.emplace_back("-filter_complex");
    args.push_back(end ? "[0:v]" + shape + "[s];[1:v]" + shape + "[e];[s][e]concat=n=2:v=1:a=0[v]"
                       : "[0:v]" + shape + "[v]");
    for (const char* a : {"-map", "[v]", "-map"}) args.emplace_back(a);
    args.push_back(audio_input);
    // The list ends with "-t", which takes its value from the push right after the loop; nothing
    // may be put between them.
    for (const char* a : {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-r", "24", "-c:a",
                          "aac", "-b:a", "48k", "-t"}) {
        args.emplace_back(a);
    }
    args.push_back(seconds);
    // Moves the file's index to the front, so a player can start before it has received the whole
    // file.
    args.emplace_back("-movflags");
    args.emplace_back("+faststart");
    args.push_back(out_file.string());

    try {
        // The arguments go over as a list, so a path with spaces stays one argument.
        if (proc::run_capture(ffmpeg, args).exit_code != 0) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;  // no such program: the caller falls back to the text clip
    }
    std::ifstream in(out_file, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exit code of zero with an empty file still counts as a failure, so a returned clip has at
    // least one byte.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace clipmill::sim
