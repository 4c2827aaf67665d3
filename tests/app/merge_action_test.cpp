// The merge button's action with the real ffmpeg: its boxes, and the merged
// video opened after the user has closed the last box.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QTimer>

#include <QPushButton>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "core/settings.hpp"

#if !defined(_WIN32)
#include <signal.h>
#endif

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

fs::path video(int idx) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(idx) + ".mp4"); }
fs::path merged() { return DOWNLOADS_DIR() / "GhepVideo.mp4"; }

void make_clip(const fs::path& out, int seconds = 1) {
    const int rc = proc::run_and_wait(
        "ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc=duration=" + std::to_string(seconds) + ":size=64x48:rate=10",
                   "-pix_fmt", "yuv420p", u8string(out)});
    ASSERT_EQ(rc, 0);
}

// A bin folder holding ffmpeg (a link to the real one) and an opener that
// records what it was asked to open.
struct Bin {
    explicit Bin(const fs::path& dir, bool with_ffmpeg) : dir(dir / "bin"), seen(dir / "opened.txt") {
        fs::create_directories(this->dir);
        if (with_ffmpeg) fs::create_symlink(*which("ffmpeg"), this->dir / "ffmpeg");
        write_file(this->dir / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + u8string(seen) + ".tmp'\n/bin/mv '" +
                                               u8string(seen) + ".tmp' '" + u8string(seen) + "'\n");
        fs::permissions(this->dir / "xdg-open", fs::perms::owner_all);
    }
    fs::path dir;
    fs::path seen;
};

}  // namespace

TEST(MergeAction, OneVideoIsNotEnough) {
    AppFixture f;
    auto& a = *f.app;
    write_file(video(2), "v");
    f.load_items(3);
    a.merge_btn->setEnabled(true);  // stale state, as after a file vanished
    a.merge_all_videos();
    ASSERT_TRUE(wait_until([&] { return !a.merge_running(); }));
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "info");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Chưa đủ video");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Cần ít nhất 2 video để ghép.");
    EXPECT_FALSE(a.merge_btn->isEnabled());
}

TEST(MergeAction, NoFfmpegAnywhere) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    Bin bin(f.work.path(), false);
    write_file(video(1), "v");
    write_file(video(2), "v");
    f.load_items(2);
    ScopedPath path(u8string(bin.dir));
    f.app->merge_all_videos();
    ASSERT_TRUE(wait_until([&] { return !f.app->merge_running(); }));
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Thiếu ffmpeg");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Không tìm thấy ffmpeg.exe.");
}

TEST(MergeAction, VideosFfmpegCannotJoin) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    Bin bin(f.work.path(), true);
    write_file(video(1), "not a video");
    write_file(video(2), "not a video either");
    write_file(merged(), "the last merge");
    f.load_items(2);
    ScopedPath path(u8string(bin.dir));
    f.app->merge_all_videos();
    ASSERT_TRUE(wait_until([&] { return !f.app->merge_running(); }, 30000));
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Ghép thất bại");
    EXPECT_EQ(f.dialogs->boxes[0].text, "ffmpeg không thể ghép các video.");
    EXPECT_FALSE(fs::exists(bin.seen));
    ASSERT_TRUE(wait_until([&] { return log_text(*f.app).find("[Ghép/Fallback] ffmpeg -y") != std::string::npos; }));
    EXPECT_EQ(read_file(merged()), "the last merge");
    EXPECT_TRUE(f.app->merge_btn->isEnabled());
}

TEST(MergeAction, JoinsShowsTheResultThenOpensIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    Bin bin(f.work.path(), true);
    make_clip(video(1));
    make_clip(video(3));
    f.load_items(3);
    const std::string out = u8string(DOWNLOADS_DIR() / "GhepVideo.mp4");
    bool opened_before_box_closed = true;
    f.dialogs->on_box = [&](const Box&) { opened_before_box_closed = fs::exists(bin.seen); };
    {
        ScopedPath path(u8string(bin.dir));
        f.app->merge_all_videos();
        ASSERT_TRUE(wait_until([&] { return !f.app->merge_running(); }, 30000));
    }
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "info");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Đã ghép xong");
    EXPECT_EQ(f.dialogs->boxes[0].text, "Đã tạo: " + out);
    EXPECT_FALSE(opened_before_box_closed);
    EXPECT_TRUE(fs::is_regular_file(out));
    ASSERT_TRUE(wait_until([&] { return fs::exists(bin.seen); }));
    EXPECT_EQ(read_file(bin.seen), out);
    ASSERT_TRUE(wait_until([&] { return log_text(*f.app).find("[Ghép] Xong: " + out) != std::string::npos; }));
}

// The sidecars beside the videos (and one left without its video) are not
// joined: the merged file holds the two one-second clips and nothing else.
TEST(MergeAction, SidecarsAreNotJoined) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in opener is a shell script";
#endif
    AppFixture f;
    Bin bin(f.work.path(), true);
    make_clip(video(1));
    make_clip(video(3));
    for (int i : {1, 2, 3}) write_file(DOWNLOADS_DIR() / ("Prompt" + std::to_string(i) + ".json"), "{\"index\": 1}");
    f.load_items(3);
    {
        ScopedPath path(u8string(bin.dir));
        f.app->merge_all_videos();
        ASSERT_TRUE(wait_until([&] { return !f.app->merge_running(); }, 30000));
    }
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Đã ghép xong");
    const auto probe = proc::run_capture("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                     "default=nw=1:nk=1", u8string(DOWNLOADS_DIR() / "GhepVideo.mp4")});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_NEAR(std::stod(probe.out), 2.0, 0.25);
    ASSERT_TRUE(wait_until([&] { return log_text(*f.app).find("[Ghép] Xong: ") != std::string::npos; }));
    EXPECT_EQ(log_text(*f.app).find(".json"), std::string::npos) << log_text(*f.app);
}

#if !defined(_WIN32)
namespace {

// The real ffmpeg, reading its input at the videos' own pace (-re): a merge
// of two 2-second clips takes about 4 seconds, like a long re-encode does.
void make_ffmpeg_slow(const Bin& bin) {
    fs::remove(bin.dir / "ffmpeg");
    write_file(bin.dir / "ffmpeg", "#!/bin/sh\nexec '" + u8string(*which("ffmpeg")) + "' -re \"$@\"\n");
    fs::permissions(bin.dir / "ffmpeg", fs::perms::owner_all);
}

// The ids of the merge's ffmpeg processes now running.
std::vector<long> merge_ffmpegs() {
    std::vector<long> pids;
    for (const auto& p : proc::list_processes()) {
        bool ffmpeg = false, ours = false;
        for (const auto& arg : p.args) {
            ffmpeg = ffmpeg || arg == "-re";
            ours = ours || arg.find(u8string(DOWNLOADS_DIR())) != std::string::npos;
        }
        if (ffmpeg && ours) pids.push_back(p.pid);
    }
    return pids;
}

bool only_videos_and_lists_in_downloads() {
    for (const auto& e : fs::directory_iterator(DOWNLOADS_DIR())) {
        const std::string name = u8string(e.path().filename());
        if (name.find("partial") != std::string::npos) return false;
    }
    return true;
}

}  // namespace

// The merge runs beside the window: the button is off and the window answers
// while ffmpeg works; a second press starts nothing; the boxes come at the end.
TEST(MergeAction, RunsBesideTheWindow) {
    AppFixture f;
    auto& a = *f.app;
    Bin bin(f.work.path(), true);
    make_ffmpeg_slow(bin);
    make_clip(video(1), 2);
    make_clip(video(2), 2);
    f.load_items(2);
    ASSERT_TRUE(a.merge_btn->isEnabled());
    ScopedPath path(u8string(bin.dir));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    a.merge_all_videos();
    EXPECT_TRUE(a.merge_running());
    EXPECT_FALSE(a.merge_btn->isEnabled());
    EXPECT_TRUE(f.dialogs->boxes.empty());
    ASSERT_TRUE(wait_until([&] { return !merge_ffmpegs().empty(); }, 10000));
    a.merge_all_videos();  // pressed again while it runs
    f.render_and_wait();   // a redraw meanwhile keeps the button off
    EXPECT_FALSE(a.merge_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !a.merge_running(); }, 60000));
    EXPECT_GE(ticks, 20) << "the window stood still while ffmpeg ran";
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Đã ghép xong");
    EXPECT_TRUE(a.merge_btn->isEnabled());
    const std::string log = [&] {
        wait_until([&] { return log_text(a).find("[Ghép] Xong") != std::string::npos; });
        return log_text(a);
    }();
    // One merge: one stream copy.
    EXPECT_EQ(log.find("[Ghép] " + u8string(bin.dir)), log.rfind("[Ghép] " + u8string(bin.dir))) << log;
}

// ffmpeg killed under a merge (the copy, then the re-encode): the merge has
// failed, and the video of the last merge is still there, whole.
TEST(MergeAction, AKilledMergeKeepsTheLastMergedVideo) {
    AppFixture f;
    auto& a = *f.app;
    Bin bin(f.work.path(), true);
    make_ffmpeg_slow(bin);
    make_clip(video(1), 2);
    make_clip(video(2), 2);
    write_file(merged(), "the last merge");
    f.load_items(2);
    ScopedPath path(u8string(bin.dir));
    std::atomic<bool> merging{true};
    std::atomic<int> killed{0};
    std::thread killer([&] {
        std::vector<long> done;
        while (merging) {
            for (long pid : merge_ffmpegs()) {
                if (std::find(done.begin(), done.end(), pid) != done.end()) continue;
                // Once it has written a little, as a crash mid-way would leave it.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
                done.push_back(pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    a.merge_all_videos();
    const bool ended = wait_until([&] { return !a.merge_running() && !f.dialogs->boxes.empty(); }, 60000);
    merging = false;
    killer.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(killed.load(), 2);
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].title, "Ghép thất bại");
    EXPECT_EQ(read_file(merged()), "the last merge");
    EXPECT_TRUE(only_videos_and_lists_in_downloads());
}

// "Dừng & Thoát" during a merge ends its ffmpeg before the program ends;
// the last merged video stays and no partial file is left.
TEST(MergeAction, CloseEndsARunningMerge) {
    AppFixture f;
    auto& a = *f.app;
    Bin bin(f.work.path(), true);
    make_ffmpeg_slow(bin);
    make_clip(video(1), 2);
    make_clip(video(2), 2);
    write_file(merged(), "the last merge");
    f.load_items(2);
    ScopedPath path(u8string(bin.dir));
    a.merge_all_videos();
    ASSERT_TRUE(wait_until([&] { return !merge_ffmpegs().empty(); }, 10000));
    a.btn_stop->click();
    EXPECT_TRUE(a.shutdown.is_set());
    EXPECT_TRUE(merge_ffmpegs().empty());
    EXPECT_EQ(read_file(merged()), "the last merge");
    EXPECT_TRUE(only_videos_and_lists_in_downloads());
    EXPECT_NE(read_file("logs/app.log").find("Dừng & Thoát: xong."), std::string::npos) << read_file("logs/app.log");
    pump(200);
    EXPECT_TRUE(f.dialogs->boxes.empty());
}
#endif
