#include "media/merge.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/eol.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "media/merge_child.hpp"
#include "media/replace_file.hpp"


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

bool asked_to_stop(const std::function<bool()>& stop_requested) { return stop_requested && stop_requested(); }

enum class Attempt { Ok, Failed, Stopped };

// Runs one attempt; success is exit code 0 AND the output on disk, since
// ffmpeg can exit cleanly without having written anything.
Attempt judged_run(const std::vector<std::string>& argv, const fs::path& out,
                   const std::function<bool()>& stop_requested) {
    const MergeChildEnd end = run_merge_child(argv, stop_requested);
    if (end.stopped) return Attempt::Stopped;
    std::error_code ec;
    return end.exit_code == 0 && fs::exists(out, ec) ? Attempt::Ok : Attempt::Failed;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

std::string process_tag() { return std::to_string(proc::current_pid()); }

}  // namespace

MergeOutcome merge_videos(const std::vector<PromptItem>& prompts, LogSink& logger,
                          const std::function<bool()>& stop_requested) {
    const std::vector<std::string> inputs = collect_merge_inputs(prompts);
    if (inputs.size() < 2) return {MergeOutcome::Kind::NotEnoughVideos, {}};

    const std::optional<std::string> ffmpeg = find_ffmpeg();
    if (!ffmpeg) return {MergeOutcome::Kind::NoFfmpeg, {}};

    const fs::path dir = DOWNLOADS_DIR();
    ensure_dir(dir);
    // A merge that can be stopped may run beside another one (a second
    // command line, the window): its list and partial file are its own, so
    // neither rewrites the other's under a running ffmpeg. The partial name
    // keeps ".mp4" at its end: ffmpeg picks the container by it.
    const bool own_files = static_cast<bool>(stop_requested);
    const fs::path list = own_files ? dir / ("list." + process_tag() + ".txt") : dir / "list.txt";
    const fs::path out = dir / "GhepVideo.mp4";
    const fs::path written = own_files ? dir / ("GhepVideo.partial." + process_tag() + ".mp4") : out;
    write_concat_list(list, inputs);
    // A list of this process's own would only pile up: it goes with the merge.
    struct ListGuard {
        const fs::path* path;
        ~ListGuard() {
            if (path) remove_quietly(*path);
        }
    } list_guard{own_files ? &list : nullptr};
    const std::string list_text = u8string(list);
    const std::string written_text = u8string(written);
    const std::string out_text = u8string(out);

    auto stopped = [&] {
        remove_quietly(written);
        return MergeOutcome{MergeOutcome::Kind::Stopped, {}};
    };

    const auto copy = copy_join_command(*ffmpeg, list_text, written_text);
    logger.log("[Ghép] " + command_text(copy));
    Attempt result = Attempt::Failed;
    try {
        result = judged_run(copy, written, stop_requested);
    } catch (const std::exception&) {
        result = Attempt::Failed;  // the re-encode gets its chance; its own start failure is not caught
    }
    if (result == Attempt::Stopped || asked_to_stop(stop_requested)) return stopped();

    if (result != Attempt::Ok) {
        const auto reencode = reencode_join_command(*ffmpeg, list_text, written_text);
        logger.log("[Ghép/Fallback] " + command_text(reencode));
        try {
            result = judged_run(reencode, written, stop_requested);
        } catch (...) {
            if (written != out) remove_quietly(written);
            throw;
        }
        // A stop that came once ffmpeg had finished still keeps the earlier
        // output, as after the stream copy: the user asked for no new one.
        if (result == Attempt::Stopped || asked_to_stop(stop_requested)) return stopped();
        if (result != Attempt::Ok) {
            if (written != out) remove_quietly(written);
            return {MergeOutcome::Kind::Failed, {}};
        }
    }

    if (written != out) {
        try {
            replace_file(written, out);
        } catch (...) {
            remove_quietly(written);
            throw;
        }
    }
    // The list of a good merge stays as Downloads/list.txt, as users (and
    // their own ffmpeg lines) have always found it.
    if (list != dir / "list.txt") {
        try {
            replace_file(list, dir / "list.txt");
        } catch (...) {
        }
    }
    logger.log("[Ghép] Xong: " + out_text);
    return {MergeOutcome::Kind::Done, out_text};
}

}  // namespace clipmill::media
