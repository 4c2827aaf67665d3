// Joining every existing prompt video, in prompt order, into one file with
// the ffmpeg program: a stream copy first, a re-encode when the copy fails.
// No widgets here; the caller turns the outcome into its message boxes.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "prompts/prompt_item.hpp"

namespace clipmill::media {

// The targets of the items for which something exists on disk, ordered by
// index ascending (numeric order, so Prompt10 comes after Prompt3).
std::vector<std::string> collect_merge_inputs(const std::vector<PromptItem>& prompts);

// ffmpeg's concat list: one "file '{path}'" line per input, every apostrophe
// of a path written '\'' , the platform's line end after each line.
std::string concat_list_text(const std::vector<std::string>& inputs);

// Writes concat_list_text to `path` (UTF-8, no byte-order mark), replacing
// what was there. Throws std::filesystem::filesystem_error on failure.
void write_concat_list(const std::filesystem::path& path, const std::vector<std::string>& inputs);

// The ffmpeg program to run, as the text to start it by: ffmpeg.exe in the
// resource folder, then in its "bin" folder, then the bare names
// "ffmpeg.exe" and "ffmpeg" when a file of that name is in the working
// folder or on the search path. A bare name is returned bare, so the
// system's own program search finds it again when it starts.
std::optional<std::string> find_ffmpeg();

// Full argument lists, the program first.
std::vector<std::string> copy_join_command(const std::string& ffmpeg, const std::string& list_path,
                                           const std::string& out_path);
std::vector<std::string> reencode_join_command(const std::string& ffmpeg, const std::string& list_path,
                                               const std::string& out_path);

// The arguments joined by single spaces, unquoted: how a command is logged.
std::string command_text(const std::vector<std::string>& argv);

struct MergeOutcome {
    // Stopped: the stop check said yes; no output was made or replaced.
    enum class Kind { NotEnoughVideos, NoFfmpeg, Failed, Done, Stopped };
    Kind kind = Kind::Failed;
    std::string out_path;  // the merged video, for Done
};

// The whole merge, waiting for ffmpeg: inputs, the ffmpeg lookup, the list
// file Downloads/list.txt and the output Downloads/GhepVideo.mp4. Logs
// "[Ghép] {command}", "[Ghép/Fallback] {command}" and "[Ghép] Xong: {out}".
// A failure of either judged ffmpeg run is an outcome; anything else
// (making the folder, writing the list, starting the re-encode) throws
// with the platform's description.
//
// With `stop_requested` (the command line's Ctrl+C), a running ffmpeg is
// ended once it says yes, and ffmpeg writes to GhepVideo.partial.<pid>.mp4
// beside the output, which replaces GhepVideo.mp4 only after a successful
// attempt that no stop followed: a stopped merge never leaves a half-written
// GhepVideo.mp4 (an earlier one stays as it was). Its list is then
// list.<pid>.txt, removed when the merge ends, so that merges of two
// processes side by side never share a file but the output. Without it the
// merge cannot be interrupted and ffmpeg writes GhepVideo.mp4 itself from
// list.txt. Both front ends pass one (the window's is its shutdown).
MergeOutcome merge_videos(const std::vector<PromptItem>& prompts, LogSink& logger,
                          const std::function<bool()>& stop_requested = {});

}  // namespace clipmill::media
