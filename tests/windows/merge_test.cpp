// The merge on Windows: the concat list with CR LF line ends, and the whole
// merge with a stand-in for ffmpeg (the child program) that records the
// arguments it received and reads the list it was given.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

#include "core/eol.hpp"
#include "core/paths.hpp"
#include "media/merge.hpp"
#include "prompts/prompt_item.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;
using media::MergeOutcome;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct Lines : LogSink {
    std::vector<std::string> lines;
    void log(const std::string& msg) override { lines.push_back(msg); }
};

// Sets an environment variable for the scope (both the C runtime's and the
// process's copy, which the child inherits).
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) { _wputenv_s(name, value.c_str()); }
    ~ScopedEnv() { _wputenv_s(name_, L""); }

private:
    const wchar_t* name_;
};

// Splits the stand-in's record into one argument list per run.
std::vector<std::vector<std::string>> runs_recorded(const std::string& data) {
    std::vector<std::vector<std::string>> runs(1);
    std::string cur;
    bool in_crt_view = true;
    for (char ch : data) {
        if (ch == '\x02') {
            runs.emplace_back();
            in_crt_view = true;
        } else if (ch == '\x01') {
            in_crt_view = false;
        } else if (ch == '\0') {
            if (in_crt_view) runs.back().push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    runs.pop_back();
    return runs;
}

}  // namespace

TEST(MergeWin, ListLinesEndInCrLf) {
    EXPECT_STREQ(PLATFORM_EOL, "\r\n");  // the log file's line end too
    const std::vector<std::string> inputs = {"C:\\Users\\Tú\\Downloads\\Prompt1.mp4",
                                             "C:\\it's here\\Prompt3.mp4"};
    EXPECT_EQ(media::concat_list_text(inputs),
              "file 'C:\\Users\\Tú\\Downloads\\Prompt1.mp4'\r\n"
              "file 'C:\\it'\\''s here\\Prompt3.mp4'\r\n");
}

// The whole merge in a working folder with Vietnamese letters, blanks and an
// apostrophe: the list file holds CR LF lines and no byte-order mark, and the
// stand-in receives the list and output paths as single, intact arguments.
TEST(MergeWin, MergeInAVietnameseFolderWithAnApostrophe) {
    testkit::TempWorkDir work("clipmill-merge");
    const fs::path cwd = work.path() / u8path("Video của Tú's");
    const fs::path res = work.path() / u8path("chương trình");
    ensure_dir(cwd);
    ensure_dir(res);
    fs::copy_file(wintest::child_exe(), res / "ffmpeg.exe");
    set_resource_dir(res);
    fs::current_path(cwd);
    init_program_folders();
    ensure_dir(DOWNLOADS_DIR());

    std::vector<PromptItem> prompts;
    for (int i = 1; i <= 10; ++i) prompts.push_back({i, "p", target_path_for_index(i)});
    for (int i : {10, 1, 3}) write_file(u8path(prompts[i - 1].target), "clip");

    const fs::path record = work.path() / "ffmpeg-args.bin";
    ScopedEnv log_env(L"CLIPMILL_FAKE_FFMPEG_LOG", record.wstring());
    ScopedEnv fail_env(L"CLIPMILL_FAKE_FFMPEG_FAIL_COPY", L"1");
    Lines log;
    const MergeOutcome outcome = wintest::within(std::chrono::seconds(120), [&] {
        return media::merge_videos(prompts, log);
    });
    fs::current_path(work.path());

    const fs::path list = cwd / "Downloads" / "list.txt";
    const fs::path out = cwd / "Downloads" / "GhepVideo.mp4";
    auto quoted = [](const std::string& path) {
        std::string q;
        for (char ch : path) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return "file '" + q + "'\r\n";
    };
    const std::string escaped = quoted(prompts[0].target) + quoted(prompts[2].target) + quoted(prompts[9].target);
    ASSERT_NE(escaped.find("Tú'\\''s"), std::string::npos) << escaped;
    EXPECT_EQ(outcome.kind, MergeOutcome::Kind::Done);
    EXPECT_EQ(read_file(list), escaped);
    // The stand-in copies the list it read to the output: it found the file.
    EXPECT_EQ(read_file(out), escaped);

    // A failed stream copy, then the re-encode, each with intact arguments.
    const auto runs = runs_recorded(read_file(record));
    ASSERT_EQ(runs.size(), 2u);
    const std::string list_arg = u8string(list);
    const std::string out_arg = u8string(out);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-y", "-f", "concat", "-safe", "0", "-i", list_arg, "-c", "copy",
                                                 out_arg}));
    ASSERT_FALSE(runs[1].empty());
    EXPECT_EQ(runs[1][6], list_arg);
    EXPECT_EQ(runs[1].back(), out_arg);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[2], "[Ghép] Xong: " + out_arg);
}
