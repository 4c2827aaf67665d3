// The merge button's action with the real ffmpeg: its boxes, and the merged
// video opened after the user has closed the last box.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QPushButton>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

fs::path video(int idx) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(idx) + ".mp4"); }

void make_clip(const fs::path& out) {
    const int rc = proc::run_and_wait("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10",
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
    f.load_items(2);
    ScopedPath path(u8string(bin.dir));
    f.app->merge_all_videos();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].title, "Ghép thất bại");
    EXPECT_EQ(f.dialogs->boxes[0].text, "ffmpeg không thể ghép các video.");
    EXPECT_FALSE(fs::exists(bin.seen));
    ASSERT_TRUE(wait_until([&] { return log_text(*f.app).find("[Ghép/Fallback] ffmpeg -y") != std::string::npos; }));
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
