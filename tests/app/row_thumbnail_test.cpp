// The rows' thumbnails with the real ffmpeg on clips it makes here: the
// poster of each row's own video, shaped to fit, shown on the chip that the
// page holds when it comes, and nothing at all where ffmpeg is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QPixmap>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "media/poster_frame.hpp"
#include "runs/sidecar.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

fs::path video(int idx) { return DOWNLOADS_DIR() / ("Prompt" + std::to_string(idx) + ".mp4"); }

// A one-second clip of one colour, so a thumbnail tells whose video it shows.
void make_clip(const fs::path& out, const std::string& colour, const std::string& size) {
    const auto r = proc::run_capture("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "color=c=" + colour + ":s=" + size + ":r=25:d=1", "-c:v", "libx264",
                                                "-pix_fmt", "yuv420p", u8string(out)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

QLabel* thumb_of(const app::UCLoginApp& a, int idx) {
    return qobject_cast<QLabel*>(child_named(row_of(a, idx), "fileThumb"));
}

// The thumbnail's picture, or a null image while the row shows none.
QImage shown(const app::UCLoginApp& a, int idx) {
    QLabel* thumb = thumb_of(a, idx);
    if (!thumb || thumb->isHidden()) return {};
    return thumb->pixmap().toImage();
}

QColor middle(const QImage& picture) { return picture.pixelColor(picture.width() / 2, picture.height() / 2); }

std::vector<fs::path> cached_posters() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(media::poster_cache_dir(), ec)) out.push_back(e.path());
    return out;
}

}  // namespace

// Each row shows its own video's poster, in the chip left of the name and
// within the box, portrait ones as high and narrower; a row whose file is
// another prompt's video shows what that file is all the same.
TEST(RowThumbnail, EachRowShowsItsOwnVideoInItsShape) {
    AppFixture f;
    auto& a = *f.app;
    make_clip(video(1), "red", "320x180");
    make_clip(video(2), "blue", "180x320");
    make_clip(video(3), "lime", "320x180");
    runs::Sidecar other;
    other.index = 3;
    other.prompt = "a prompt since edited away";
    runs::write_sidecar(u8string(video(3)), other);
    f.load_items(4);
    ASSERT_NE(child_named(row_of(a, 3), "otherPrompt"), nullptr);

    ASSERT_TRUE(wait_until([&] { return !shown(a, 1).isNull() && !shown(a, 2).isNull() && !shown(a, 3).isNull(); },
                           15000));
    struct Want {
        int idx;
        QSize size;
        QColor colour;
    };
    // 180x320 into a 64x36 box: 36 high, 36 * 180 / 320 = 20 wide.
    for (const Want& w : {Want{1, {64, 36}, Qt::red}, Want{2, {20, 36}, Qt::blue}, Want{3, {64, 36}, Qt::green}}) {
        SCOPED_TRACE(w.idx);
        const QImage picture = shown(a, w.idx);
        EXPECT_EQ(picture.size(), w.size);
        const QColor c = middle(picture);
        EXPECT_NEAR(c.red(), w.colour.red(), 40);
        EXPECT_NEAR(c.green(), w.colour.green(), 40);
        EXPECT_NEAR(c.blue(), w.colour.blue(), 40);
    }
    // Left of the file name.
    auto* name = child_named(row_of(a, 1), "fileName");
    ASSERT_NE(name, nullptr);
    QWidget* chip = name->parentWidget();
    ASSERT_EQ(chip, thumb_of(a, 1)->parentWidget());
    EXPECT_LT(chip->layout()->indexOf(thumb_of(a, 1)), chip->layout()->indexOf(name));
    // A row without a video has no chip, so no thumbnail.
    EXPECT_EQ(thumb_of(a, 4), nullptr);
    EXPECT_TRUE(f.dialogs->boxes.empty());
}

// Rows are drawn again while posters are made: the poster goes to the row
// the page holds when it comes, and once made it shows as the row is drawn.
TEST(RowThumbnail, ARowDrawnAgainGetsThePoster) {
    AppFixture f;
    auto& a = *f.app;
    make_clip(video(1), "red", "320x180");
    a.prompts.replace_all(make_items(1));
    // Drawn twice before any poster can be there: the first row's chip is gone.
    a.render_page();
    f.render_and_wait();
    flush_deferred_deletes();
    ASSERT_TRUE(wait_until([&] { return !shown(a, 1).isNull(); }, 15000));
    EXPECT_EQ(row_indexes(a), std::vector<int>{1});

    // The first rows are drawn before render_page returns: a cached poster is
    // already on them then, without waiting for the maker.
    a.render_page();
    EXPECT_FALSE(shown(a, 1).isNull());
    f.render_and_wait();

    // A new video under the same name gets a poster of its own.
    make_clip(video(1), "blue", "320x180");
    a.refresh_prompt_row_after_save(1);
    ASSERT_TRUE(wait_until([&] {
        const QImage p = shown(a, 1);
        return !p.isNull() && middle(p).blue() > 200 && middle(p).red() < 60;
    }, 15000));
}

// No ffmpeg: the rows show their files without a picture and nothing is said.
TEST(RowThumbnail, NoFfmpegNoThumbnailAndNoBox) {
    AppFixture f;
    auto& a = *f.app;
    make_clip(video(1), "red", "320x180");
    const fs::path empty_bin = f.work.path() / "empty-bin";
    fs::create_directories(empty_bin);
    {
        ScopedPath path(u8string(empty_bin));
        f.load_items(1);
        // The maker has looked for ffmpeg and given up within this time.
        pump(500);
    }
    ASSERT_NE(child_named(row_of(a, 1), "fileName"), nullptr);
    EXPECT_TRUE(shown(a, 1).isNull());
    EXPECT_TRUE(cached_posters().empty());
    EXPECT_TRUE(f.dialogs->boxes.empty());
}
