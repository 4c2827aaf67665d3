#include "media/merge.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/eol.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"

namespace clipmill::media {

namespace fs = std::filesystem;

std::vector<std::string> collect_merge_inputs(const std::vector<PromptItem>& prompts) {
    std::vector<const PromptItem*> present;
    for (const auto& item : prompts) {
        std::error_code ec;
        if (fs::exists(u8path(item.target), ec)) present.push_back(&item);
    }
    std::stable_sort(present.begin(), present.end(),
                     [](const PromptItem* a, const PromptItem* b) { return a->index < b->index; });
    std::vector<std::string> inputs;
    inputs.reserve(present.size());
    for (const PromptItem* item : present) inputs.push_back(item->target);
    return inputs;
}

std::string concat_list_text(const std::vector<std::string>& inputs) {
    std::string text;
    for (const auto& path : inputs) {
        text += "file '";
        for (const char c : path) {
            if (c == '\'') {
                text += "'\\''";
            } else {
                text += c;
            }
        }
        text += "'";
        text += PLATFORM_EOL;
    }
    return text;
}

void write_concat_list(const fs::path& path, const std::vector<std::string>& inputs) {
    const std::string text = concat_list_text(inputs);
#if defined(_WIN32)
    std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    auto fail = [&](int err) {
        throw fs::filesystem_error("cannot write the merge list", path, std::error_code(err, std::generic_category()));
    };
    if (!f) fail(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_err = errno;
    if (std::fclose(f) != 0 || !written) fail(written ? errno : write_err);
}

std::optional<std::string> find_ffmpeg() {
    const std::vector<std::string> candidates = {
        u8string(resource_path("ffmpeg.exe")),
        u8string(resource_path("bin/ffmpeg.exe")),
        "ffmpeg.exe",
        "ffmpeg",
    };
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(u8path(c), ec) || which(c)) return c;
    }
    return std::nullopt;
}

std::vector<std::string> copy_join_command(const std::string& ffmpeg, const std::string& list_path,
                                           const std::string& out_path) {
    return {ffmpeg, "-y", "-f", "concat", "-safe", "0", "-i", list_path, "-c", "copy", out_path};
}

std::vector<std::string> reencode_join_command(const std::string& ffmpeg, const std::string& list_path,
                                               const std::string& out_path) {
    return {ffmpeg,
            "-y",
            "-f", "concat",
            "-safe", "0",
            "-i", list_path,
            "-c:v", "libx264",
            "-pix_fmt", "yuv420p",
            "-c:a", "aac",
            "-b:a", "192k",
            "-movflags", "+faststart",
            out_path};
}

std::string command_text(const std::vector<std::string>& argv) {
    std::string s;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) s += ' ';
        s += argv[i];
    }
    return s;
}

namespace {

// Runs one attempt; success is exit code 0 AND the output on disk, since
// ffmpeg can exit cleanly without having written anything.
bool judged_run(const std::vector<std::string>& argv, const fs::path& out) {
    const int code = proc::run_and_wait(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    std::error_code ec;
    return code == 0 && fs::exists(out, ec);
}

}  // namespace

MergeOutcome merge_videos(const std::vector<PromptItem>& prompts, LogSink& logger) {
    const std::vector<std::string> inputs = collect_merge_inputs(prompts);
    if (inputs.size() < 2) return {MergeOutcome::Kind::NotEnoughVideos, {}};

    const std::optional<std::string> ffmpeg = find_ffmpeg();
    if (!ffmpeg) return {MergeOutcome::Kind::NoFfmpeg, {}};

    const fs::path dir = DOWNLOADS_DIR();
    ensure_dir(dir);
    const fs::path list = dir / "list.txt";
    const fs::path out = dir / "GhepVideo.mp4";
    write_concat_list(list, inputs);
    const std::string list_text = u8string(list);
    const std::string out_text = u8string(out);

    const auto copy = copy_join_command(*ffmpeg, list_text, out_text);
    logger.log("[Ghép] " + command_text(copy));
    bool ok = false;
    try {
        ok = judged_run(copy, out);
    } catch (const std::exception&) {
        ok = false;  // the re-encode gets its chance; its own start failure is not caught
    }

    if (!ok) {
        const auto reencode = reencode_join_command(*ffmpeg, list_text, out_text);
        logger.log("[Ghép/Fallback] " + command_text(reencode));
        if (!judged_run(reencode, out)) return {MergeOutcome::Kind::Failed, {}};
    }

    logger.log("[Ghép] Xong: " + out_text);
    return {MergeOutcome::Kind::Done, out_text};
}

}  // namespace clipmill::media
