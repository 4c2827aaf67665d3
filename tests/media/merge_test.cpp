// The merge with the real ffmpeg on clips that ffmpeg makes here, and the
// pieces it is built from: inputs, the concat list, the ffmpeg lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "media/merge.hpp"
#include "recording_log.hpp"
#include "support/scoped_path.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;
using media::MergeOutcome;
using testkit::RecordingLog;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// PATH set for the scope of a test and put back afterwards.
using testkit::ScopedPath;

// One second of ffmpeg's test picture; extra arguments pick size or audio.
void make_clip(const fs::path& out, const std::string& size, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=duration=1:size=" + size + ":rate=25"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (extra.empty()) args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    args.push_back(out.string());
    const auto r = proc::run_capture("ffmpeg", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

double duration_of(const fs::path& video) {
    const auto r = proc::run_capture(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", video.string()});
    return r.exit_code == 0 ? std::atof(r.out.c_str()) : -1;
}

std::string codecs_of(const fs::path& video) {
    const auto r = proc::run_capture(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", video.string()});
    return r.out;
}

std::vector<PromptItem> items_for(std::initializer_list<int> indexes) {
    std::vector<PromptItem> items;
    for (int i : indexes) items.push_back({i, "prompt " + std::to_string(i), target_path_for_index(i)});
    return items;
}

class Merge : public ::testing::Test {
protected:
    explicit Merge(const char* hint = "merge") : dir(hint) {}
    void SetUp() override {
        resources = dir.path() / "res";
        fs::create_directories(resources);
        set_resource_dir(resources);
        fs::create_directories(DOWNLOADS_DIR());
    }
    fs::path video(int i) const { return u8path(target_path_for_index(i)); }
    fs::path list() const { return DOWNLOADS_DIR() / "list.txt"; }
    fs::path out() const { return DOWNLOADS_DIR() / "GhepVideo.mp4"; }

    testkit::TempWorkDir dir;
    fs::path resources;
    RecordingLog log;
};

}  // namespace

TEST(ConcatList, LinesQuoteEveryPathAndEscapeApostrophes) {
    EXPECT_EQ(media::concat_list_text({"/v/Prompt1.mp4", "/it's/a b/Prompt3.mp4", "/x/''/Ghép.mp4"}),
              "file '/v/Prompt1.mp4'\n"
              "file '/it'\\''s/a b/Prompt3.mp4'\n"
              "file '/x/'\\'''\\''/Ghép.mp4'\n");
    EXPECT_EQ(media::concat_list_text({}), "");
}

TEST(ConcatList, WritesTheTextAsItIsAndReplacesTheOldFile) {
    testkit::TempWorkDir dir("concat");
    const fs::path p = dir.path() / "list.txt";
    write_file(p, "file 'a'\nfile 'b'\nfile 'c'\nfile 'd'\n");
    media::write_concat_list(p, {"/tmp/Phở.mp4", "/tmp/b.mp4"});
    EXPECT_EQ(read_file(p), "file '/tmp/Phở.mp4'\nfile '/tmp/b.mp4'\n");  // no BOM, UTF-8 as given
    EXPECT_THROW(media::write_concat_list(dir.path() / "missing" / "list.txt", {"/a"}), fs::filesystem_error);
}

TEST(Commands, ArgumentListsAndTheirLogText) {
    const auto copy = media::copy_join_command("ffmpeg", "/d/list.txt", "/d/Ghep Video.mp4");
    EXPECT_EQ(copy, (std::vector<std::string>{"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", "/d/list.txt", "-c",
                                              "copy", "/d/Ghep Video.mp4"}));
    EXPECT_EQ(media::command_text(copy), "ffmpeg -y -f concat -safe 0 -i /d/list.txt -c copy /d/Ghep Video.mp4");
    EXPECT_EQ(media::command_text(media::reencode_join_command("ff", "L", "O")),
              "ff -y -f concat -safe 0 -i L -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart O");
}

TEST_F(Merge, InputsAreTheExistingTargetsInNumericIndexOrder) {
    for (int i : {10, 3, 1}) write_file(video(i), "x");
    const auto items = items_for({10, 2, 3, 1});  // 2 has no file
    EXPECT_EQ(media::collect_merge_inputs(items),
              (std::vector<std::string>{target_path_for_index(1), target_path_for_index(3), target_path_for_index(10)}));
}

TEST_F(Merge, FewerThanTwoVideosWritesNothing) {
    make_clip(video(2), "160x120");
    EXPECT_EQ(media::merge_videos(items_for({1, 2, 3}), log).kind, MergeOutcome::Kind::NotEnoughVideos);
    EXPECT_EQ(media::merge_videos({}, log).kind, MergeOutcome::Kind::NotEnoughVideos);
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Merge, NoFfmpegAnywhereWritesNothing) {
    write_file(video(1), "x");
    write_file(video(2), "x");
    ScopedPath empty("");
    EXPECT_EQ(media::find_ffmpeg(), std::nullopt);
    EXPECT_EQ(media::merge_videos(items_for({1, 2}), log).kind, MergeOutcome::Kind::NoFfmpeg);
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Merge, FindFfmpegPrefersTheResourceFolderAndKeepsBareNamesBare) {
    const fs::path path_dir = dir.path() / "pathdir";
    fs::create_directories(path_dir);
    {
        ScopedPath p(path_dir.string());
        EXPECT_EQ(media::find_ffmpeg(), std::nullopt);
        write_file(path_dir / "ffmpeg", "");
        EXPECT_EQ(media::find_ffmpeg(), "ffmpeg") << "found on the search path, returned as the bare name";
        write_file(path_dir / "ffmpeg.exe", "");
        EXPECT_EQ(media::find_ffmpeg(), "ffmpeg.exe");
        fs::create_directories(resources / "bin");
        write_file(resources / "bin" / "ffmpeg.exe", "");
        EXPECT_EQ(media::find_ffmpeg(), u8string(resources / "bin" / "ffmpeg.exe"));
        write_file(resources / "ffmpeg.exe", "");
        EXPECT_EQ(media::find_ffmpeg(), u8string(resources / "ffmpeg.exe"));
    }
    {
        // A bare name in the working folder counts even off the search path.
        ScopedPath p("/nonexistent");
        fs::remove(resources / "ffmpeg.exe");
        fs::remove(resources / "bin" / "ffmpeg.exe");
        EXPECT_EQ(media::find_ffmpeg(), std::nullopt);
        write_file(dir.path() / "ffmpeg", "");
        EXPECT_EQ(media::find_ffmpeg(), "ffmpeg");
    }
}

TEST_F(Merge, StreamCopyJoinsInIndexOrderAndASecondMergeOverwrites) {
    for (int i : {1, 3, 10}) make_clip(video(i), "320x240");
    const auto first = media::merge_videos(items_for({1, 2, 3}), log);
    ASSERT_EQ(first.kind, MergeOutcome::Kind::Done);
    EXPECT_NEAR(duration_of(out()), 2.0, 0.3);

    log.clear();
    const auto items = items_for({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const auto second = media::merge_videos(items, log);
    ASSERT_EQ(second.kind, MergeOutcome::Kind::Done);
    EXPECT_EQ(second.out_path, u8string(out()));
    EXPECT_NEAR(duration_of(out()), 3.0, 0.3);
    EXPECT_EQ(read_file(list()), "file '" + target_path_for_index(1) + "'\nfile '" + target_path_for_index(3) +
                                     "'\nfile '" + target_path_for_index(10) + "'\n");
    const std::string l = u8string(list()), o = u8string(out());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Ghép] ffmpeg -y -f concat -safe 0 -i " + l + " -c copy " + o,
                               "[Ghép] Xong: " + o,
                           }));
}

TEST_F(Merge, ClipsThatStreamCopyCannotJoinAreReencoded) {
    // PCM audio (as a camera's MOV carries it) cannot be copied into MP4, so
    // the copy fails and the re-encode joins the clips anyway.
    make_clip(video(1), "320x240", {"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                    "-c:a", "pcm_s16le", "-f", "mov"});
    make_clip(video(2), "320x240");
    const auto result = media::merge_videos(items_for({1, 2}), log);
    ASSERT_EQ(result.kind, MergeOutcome::Kind::Done);
    EXPECT_EQ(codecs_of(out()), "h264\naac\n");
    EXPECT_NEAR(duration_of(out()), 2.0, 0.3);
    const std::string l = u8string(list()), o = u8string(out());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Ghép] ffmpeg -y -f concat -safe 0 -i " + l + " -c copy " + o,
                               "[Ghép/Fallback] ffmpeg -y -f concat -safe 0 -i " + l +
                                   " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart " + o,
                               "[Ghép] Xong: " + o,
                           }));
}

TEST_F(Merge, InputsNoFfmpegCanReadFailAndKeepTheList) {
    write_file(video(1), "not a video");
    write_file(video(2), "not a video either");
    EXPECT_EQ(media::merge_videos(items_for({1, 2}), log).kind, MergeOutcome::Kind::Failed);
    EXPECT_TRUE(fs::exists(list()));
    EXPECT_EQ(log.starting_with("[Ghép/Fallback] ").size(), 1u);
    EXPECT_TRUE(log.starting_with("[Ghép] Xong").empty());
}

TEST_F(Merge, ACleanExitWithoutOutputCountsAsFailure) {
    // A stand-in ffmpeg that exits 0 without writing when asked to copy and
    // writes the output when asked to re-encode; it records its calls.
    const fs::path calls = dir.path() / "calls.txt";
    const fs::path fake = resources / "ffmpeg.exe";
    write_file(fake, "#!/bin/sh\n"
                     "echo \"$*\" >> '" + calls.string() + "'\n"
                     "for a; do last=$a; done\n"
                     "case \"$*\" in *libx264*) echo merged > \"$last\";; esac\n"
                     "exit 0\n");
    fs::permissions(fake, fs::perms::owner_all);
    write_file(video(1), "a");
    write_file(video(2), "b");
    const auto result = media::merge_videos(items_for({1, 2}), log);
    ASSERT_EQ(result.kind, MergeOutcome::Kind::Done);
    EXPECT_EQ(read_file(out()), "merged\n");
    const std::string calls_text = read_file(calls);
    EXPECT_NE(calls_text.find("-c copy"), std::string::npos);
    EXPECT_NE(calls_text.find("-c:v libx264"), std::string::npos);
    EXPECT_EQ(log.starting_with("[Ghép] " + u8string(fake) + " -y").size(), 1u) << "started by its full path";
}

TEST_F(Merge, FailingToStartTheReencodeIsAnError) {
    write_file(resources / "ffmpeg.exe", "not a program");  // found, but it cannot be started
    fs::permissions(resources / "ffmpeg.exe", fs::perms::owner_read | fs::perms::owner_write);
    write_file(video(1), "a");
    write_file(video(2), "b");
    EXPECT_THROW(media::merge_videos(items_for({1, 2}), log), std::system_error);
    EXPECT_EQ(log.starting_with("[Ghép/Fallback] ").size(), 1u) << "the copy's start failure led to the re-encode";
}

TEST_F(Merge, ADownloadsFolderThatCannotBeMadeIsAnError) {
    write_file(video(1), "a");
    write_file(video(2), "b");
    auto items = items_for({1, 2});
    fs::remove_all(DOWNLOADS_DIR());
    write_file(DOWNLOADS_DIR(), "a file where the folder should be");
    // The inputs must exist somewhere else for the merge to get that far.
    fs::create_directories(dir.path() / "elsewhere");
    for (auto& item : items) {
        item.target = u8string(dir.path() / "elsewhere" / ("Prompt" + std::to_string(item.index) + ".mp4"));
        write_file(u8path(item.target), "v");
    }
    EXPECT_THROW(media::merge_videos(items, log), fs::filesystem_error);
    EXPECT_TRUE(log.lines().empty());
}

class MergeInOddFolder : public Merge {
protected:
    MergeInOddFolder() : Merge("it's a merge") {}
};

TEST_F(MergeInOddFolder, ApostrophesAndSpacesInThePathReachFfmpegIntact) {
    ASSERT_NE(dir.path().string().find("it's a merge"), std::string::npos);
    make_clip(video(1), "320x240");
    make_clip(video(2), "320x240");
    const auto result = media::merge_videos(items_for({1, 2}), log);
    ASSERT_EQ(result.kind, MergeOutcome::Kind::Done);
    EXPECT_NEAR(duration_of(out()), 2.0, 0.3);
    const std::string text = read_file(list());
    EXPECT_NE(text.find("it'\\''s a merge"), std::string::npos) << text;
    // Logged without quoting, spaces and all.
    EXPECT_EQ(log.lines().front(), "[Ghép] ffmpeg -y -f concat -safe 0 -i " + u8string(list()) + " -c copy " +
                                       u8string(out()));
}

namespace {

// Clips whose join is slow: their PCM audio keeps the stream copy from
// working, and the re-encode of many 720p frames takes seconds.
void make_slow_clip(const fs::path& out) {
    const auto r = proc::run_capture(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=12:size=1280x720:rate=25", "-f",
                   "lavfi", "-i", "sine=duration=12", "-c:v", "mpeg4", "-q:v", "8", "-c:a", "pcm_s16le", "-f", "mov",
                   out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// A merge that can be stopped works on files of its own process.
fs::path partial_out() { return DOWNLOADS_DIR() / ("GhepVideo.partial." + std::to_string(::getpid()) + ".mp4"); }
fs::path own_list() { return DOWNLOADS_DIR() / ("list." + std::to_string(::getpid()) + ".txt"); }

// The names in Downloads, sorted.
std::vector<std::string> downloads_listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(DOWNLOADS_DIR())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// With a stop check, ffmpeg writes beside the output and the finished file
// replaces it; no partial file is left, and the list of the good merge is
// Downloads/list.txt, as before.
TEST_F(Merge, WithAStopCheckTheOutputIsReplacedWhenDone) {
    for (int i : {1, 2}) make_clip(video(i), "320x240");
    write_file(out(), "an earlier merge");
    int asked = 0;
    const auto result = media::merge_videos(items_for({1, 2}), log, [&] {
        ++asked;
        return false;
    });
    ASSERT_EQ(result.kind, MergeOutcome::Kind::Done);
    EXPECT_GT(asked, 0);
    EXPECT_NEAR(duration_of(out()), 2.0, 0.3);
    EXPECT_EQ(downloads_listing(),
              (std::vector<std::string>{"GhepVideo.mp4", "Prompt1.mp4", "Prompt2.mp4", "list.txt"}));
    EXPECT_EQ(read_file(list()), media::concat_list_text({u8string(video(1)), u8string(video(2))}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Ghép] ffmpeg -y -f concat -safe 0 -i " + u8string(own_list()) + " -c copy " +
                                   u8string(partial_out()),
                               "[Ghép] Xong: " + u8string(out()),
                           }));
}

// A stop while ffmpeg re-encodes ends it within moments; the earlier output
// stays as it was and no partial file is left.
TEST_F(Merge, AStopEndsFfmpegAndKeepsTheEarlierOutput) {
    for (int i : {1, 2}) make_slow_clip(video(i));
    write_file(out(), "an earlier merge");
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> reencoding_since;
    const auto result = media::merge_videos(items_for({1, 2}), log, [&] {
        if (log.starting_with("[Ghép/Fallback] ").empty()) return false;
        if (!reencoding_since) reencoding_since = clock::now();
        return clock::now() - *reencoding_since > std::chrono::seconds(1);
    });
    ASSERT_TRUE(reencoding_since.has_value()) << "the re-encode never ran";
    EXPECT_EQ(result.kind, MergeOutcome::Kind::Stopped);
    EXPECT_LT(clock::now() - *reencoding_since, std::chrono::seconds(6)) << "ffmpeg was not ended";
    EXPECT_EQ(read_file(out()), "an earlier merge");
    EXPECT_EQ(downloads_listing(), (std::vector<std::string>{"GhepVideo.mp4", "Prompt1.mp4", "Prompt2.mp4"}));
    EXPECT_TRUE(log.starting_with("[Ghép] Xong").empty());
}

// A stop that comes once the re-encode has finished well (between ffmpeg's
// end and the output's replacement) is a stop all the same: the earlier
// output stays, nothing is reported done, no file of the merge is left.
TEST_F(Merge, AStopAfterASuccessfulReencodeKeepsTheEarlierOutput) {
    // A stand-in ffmpeg whose stream copy fails and whose re-encode writes
    // its output, then leaves a mark that it has ended.
    const fs::path ended = dir.path() / "reencode-ended";
    const fs::path fake = resources / "ffmpeg.exe";
    write_file(fake, "#!/bin/sh\n"
                     "for a; do last=$a; done\n"
                     "case \"$*\" in *libx264*) echo merged > \"$last\"; touch '" + ended.string() + "'; exit 0;; esac\n"
                     "exit 1\n");
    fs::permissions(fake, fs::perms::owner_all);
    write_file(video(1), "a");
    write_file(video(2), "b");
    write_file(out(), "an earlier merge");
    // ffmpeg's end is looked at once more when it exits; the stop comes just after.
    int asked_after_end = 0;
    const auto result = media::merge_videos(items_for({1, 2}), log, [&] {
        if (!fs::exists(ended)) return false;
        return ++asked_after_end > 1;
    });
    EXPECT_EQ(result.kind, MergeOutcome::Kind::Stopped);
    EXPECT_EQ(read_file(out()), "an earlier merge");
    EXPECT_TRUE(log.starting_with("[Ghép] Xong").empty());
    EXPECT_EQ(downloads_listing(), (std::vector<std::string>{"GhepVideo.mp4", "Prompt1.mp4", "Prompt2.mp4"}));
}
