// The pictures of storyboard rows in the list: the start frame (or first
// ingredient) beside the prompt, read off the UI thread; a picture that is
// gone or unreadable named on its row in red, also when it goes while the
// list shows; and a video whose frames are not the pictures it was sent with,
// as its sidecar says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include "app/theme.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "app/widgets.hpp"
#include "runs/sidecar.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

QLabel* label_in(QWidget* parent, const char* name) { return qobject_cast<QLabel*>(child_named(parent, name)); }

std::string text_of(QLabel* l) { return l ? l->text().toStdString() : "<none>"; }

// A picture of one colour, so a thumbnail tells which file it shows.
fs::path make_picture(const fs::path& file, const QColor& colour, QSize size = {320, 180}) {
    fs::create_directories(file.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(QString::fromStdString(u8string(file)))) << u8string(file);
    return file;
}

// The row's picture, or a null image while it shows none.
QImage picture_of(const app::UCLoginApp& a, int idx) {
    QLabel* l = label_in(row_of(a, idx), "rowPicture");
    return l ? l->pixmap().toImage() : QImage();
}

// The red line of the row's picture faults; empty while it shows none.
std::string fault_of(const app::UCLoginApp& a, int idx) {
    QLabel* l = label_in(row_of(a, idx), "rowPictureFault");
    return l && !l->isHidden() ? l->text().toStdString() : std::string();
}

void expect_colour(const QImage& picture, const QColor& want) {
    ASSERT_FALSE(picture.isNull());
    const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_NEAR(c.red(), want.red(), 40);
    EXPECT_NEAR(c.green(), want.green(), 40);
    EXPECT_NEAR(c.blue(), want.blue(), 40);
}

void show_items(AppFixture& f, std::vector<PromptItem> items) {
    f.app->prompts.replace_all(std::move(items));
    f.app->current_page = 1;
    f.render_and_wait();
}

}  // namespace

// Each row with pictures shows the one its video starts from (a start frame,
// else the first ingredient, else an end frame) in its shape, and in grey
// what it carries; a text row shows neither. The first draw holds no picture:
// they are read on the worker, and the rows are drawn without waiting.
TEST(RowPictures, ARowShowsItsStartFrameAndWhatItCarries) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path dir = f.work.path() / "khung hình";
    auto items = make_items(4);
    items[0].pictures.start_frame = u8string(make_picture(dir / "bình minh.png", Qt::red));
    items[0].pictures.end_frame = u8string(make_picture(dir / "hoàng hôn.png", Qt::blue));
    items[2].pictures.ingredients = {u8string(make_picture(dir / "người.jpg", Qt::green, {180, 320})),
                                     u8string(make_picture(dir / "xe.png", Qt::yellow))};
    items[3].pictures.end_frame = u8string(make_picture(dir / "cuối.png", Qt::magenta));
    items[3].settings.aspect = "9:16";
    // The first chunk of rows is drawn before render_page returns, with no
    // turn of the event loop that could bring a picture in.
    static_assert(ROW_RENDER_CHUNK >= 4);
    a.prompts.replace_all(items);
    a.render_page(true);
    for (int idx : {1, 3, 4}) {
        ASSERT_NE(label_in(row_of(a, idx), "rowPicture"), nullptr) << idx;
        EXPECT_TRUE(picture_of(a, idx).isNull()) << "row " << idx << " was drawn before its picture was read";
    }
    f.render_and_wait();
    ASSERT_TRUE(wait_until(
        [&] { return !picture_of(a, 1).isNull() && !picture_of(a, 3).isNull() && !picture_of(a, 4).isNull(); },
        10000));

    struct Want {
        int idx;
        QSize size;
        QColor colour;
        std::string settings;
    };
    // 180x320 into the 64x36 box: 36 high, 36 * 180 / 320 = 20 wide.
    for (const Want& w : {Want{1, {64, 36}, Qt::red, "khung hình đầu + cuối"},
                          Want{3, {20, 36}, Qt::green, "2 thành phần"},
                          Want{4, {64, 36}, Qt::magenta, "9:16 · khung hình cuối"}}) {
        SCOPED_TRACE(w.idx);
        EXPECT_EQ(picture_of(a, w.idx).size(), w.size);
        expect_colour(picture_of(a, w.idx), w.colour);
        EXPECT_EQ(text_of(label_in(row_of(a, w.idx), "rowSettings")), w.settings);
        EXPECT_EQ(fault_of(a, w.idx), "");
    }
    // The settings line's tooltip names every file of the row.
    const QString tip = label_in(row_of(a, 1), "rowSettings")->toolTip();
    EXPECT_TRUE(tip.contains(QString::fromStdString(items[0].pictures.start_frame))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(items[0].pictures.end_frame))) << tip.toStdString();

    // The text row: no picture box and no grey line.
    EXPECT_EQ(label_in(row_of(a, 2), "rowPicture"), nullptr);
    EXPECT_EQ(label_in(row_of(a, 2), "rowSettings"), nullptr);
    EXPECT_TRUE(f.dialogs->boxes.empty());
}

// A picture missing from the start, one that is no picture, several faults
// on one row, and a start frame deleted while the list shows: each row names
// its first fault in red, the thumbnail clears where its own file went, and
// a file put back (another picture now) shows again without a redraw.
TEST(RowPictures, AMissingOrUnreadablePictureTurnsItsRowRed) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path dir = f.work.path() / "pics";
    auto items = make_items(5);
    items[0].pictures.start_frame = u8string(make_picture(dir / "a.png", Qt::red));
    items[0].pictures.end_frame = u8string(dir / "b.png");
    write_file(dir / "b.png", "not a picture");
    items[1].pictures.ingredients = {u8string(make_picture(dir / "c1.png", Qt::green)), u8string(dir / "c2.png")};
    items[2].pictures.start_frame = u8string(make_picture(dir / "d.png", Qt::red));
    items[3].pictures.start_frame = u8string(dir / "gone-e.png");
    items[3].pictures.end_frame = u8string(dir / "gone-f.png");
    show_items(f, items);

    ASSERT_TRUE(wait_until([&] { return !fault_of(a, 4).empty() && !picture_of(a, 3).isNull(); }, 10000));
    struct Want {
        int idx;
        std::string fault;
        bool picture;  // its thumbnail shows
    };
    const Want wants[] = {
        {1, "Không đọc được ảnh khung hình cuối: b.png", true},
        {2, "Thiếu ảnh thành phần 2: c2.png", true},
        {3, "", true},
        {4, "Thiếu ảnh khung hình đầu: gone-e.png (+1)", false},
        {5, "", false},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.idx);
        EXPECT_EQ(fault_of(a, w.idx), w.fault);
        EXPECT_EQ(!picture_of(a, w.idx).isNull(), w.picture);
        if (QLabel* box = label_in(row_of(a, w.idx), "rowPicture")) {
            EXPECT_EQ(box->property("fault").toBool(), !w.fault.empty());
        }
    }
    const QLabel* red = label_in(row_of(a, 4), "rowPictureFault");
    EXPECT_EQ(red->palette().color(QPalette::WindowText), QColor(app::tone_colour(runs::Tone::Bad)));
    // The tooltip lists both, each with its whole path.
    for (const char* name : {"gone-e.png", "gone-f.png"}) {
        EXPECT_TRUE(red->toolTip().contains(QString::fromStdString(u8string(dir / name)))) << red->toolTip().toStdString();
    }

    // Deleted while the list shows: the row turns red without being drawn again.
    fs::remove(dir / "d.png");
    ASSERT_TRUE(wait_until([&] { return !fault_of(a, 3).empty(); }, 10000));
    EXPECT_EQ(fault_of(a, 3), "Thiếu ảnh khung hình đầu: d.png");
    EXPECT_TRUE(picture_of(a, 3).isNull());

    // A page drawn again shows the faults already known at once.
    a.render_page();
    EXPECT_EQ(fault_of(a, 1), "Không đọc được ảnh khung hình cuối: b.png");
    EXPECT_EQ(fault_of(a, 3), "Thiếu ảnh khung hình đầu: d.png");
    f.render_and_wait();

    // Put back, another picture now: the new one shows and the fault goes.
    make_picture(dir / "d.png", Qt::blue);
    ASSERT_TRUE(wait_until([&] { return fault_of(a, 3).empty() && !picture_of(a, 3).isNull(); }, 10000));
    expect_colour(picture_of(a, 3), Qt::blue);
    EXPECT_TRUE(f.dialogs->boxes.empty());
}

// A picture replaced under the same name while the list shows is read again:
// the thumbnail is kept by the file's size and time, not by its name alone.
TEST(RowPictures, APictureReplacedUnderItsNameIsReadAgain) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path start = f.work.path() / "pics" / "start.png";
    auto items = make_items(1);
    items[0].pictures.start_frame = u8string(make_picture(start, Qt::red));
    show_items(f, items);
    ASSERT_TRUE(wait_until([&] { return !picture_of(a, 1).isNull(); }, 10000));
    expect_colour(picture_of(a, 1), Qt::red);

    // Same size in bytes: a solid picture of the same shape compresses alike.
    make_picture(start, Qt::blue);
    ASSERT_TRUE(wait_until([&] { return picture_of(a, 1).pixelColor(32, 18).blue() > 200; }, 10000));
    expect_colour(picture_of(a, 1), Qt::blue);
}

// A video whose sidecar says its first or last frame is not the picture it
// was sent with shows it on its file chip, in orange, whichever of the row's
// videos it is; a matching or skipped check shows nothing. A video that
// lands later shows it once its row's file is refreshed.
TEST(RowPictures, AFrameMismatchInTheSidecarShowsOnTheRow) {
    AppFixture f;
    auto& a = *f.app;
    auto items = make_items(6);
    items[4].settings.outputs = 2;
    struct Case {
        int idx;
        int output;
        std::string start, end;
        std::string shown;  // "<none>": no mismatch label
    };
    const Case cases[] = {
        {1, 1, "mismatch", "", "khung hình đầu không khớp"},
        {2, 1, "match", "mismatch", "khung hình cuối không khớp"},
        {3, 1, "mismatch", "mismatch", "khung hình đầu + cuối không khớp"},
        {4, 1, "match", "skipped", "<none>"},
        // The second of two videos; the first one matched.
        {5, 1, "match", "", "khung hình đầu không khớp"},
        {5, 2, "mismatch", "", "khung hình đầu không khớp"},
    };
    auto write_video = [&](const PromptItem& item, int output, const std::string& start, const std::string& end) {
        const std::string video = output_target(item, output);
        write_file(u8path(video), "video bytes");
        runs::Sidecar s;
        s.index = item.index;
        s.prompt = item.text;
        s.output = output;
        s.outputs = item.outputs();
        s.start_frame_proof = start;
        s.end_frame_proof = end;
        runs::write_sidecar(video, s);
    };
    for (const Case& c : cases) write_video(items[c.idx - 1], c.output, c.start, c.end);
    show_items(f, items);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx);
        QWidget* row = row_of(a, c.idx);
        ASSERT_NE(child_named(row, "fileName"), nullptr);
        EXPECT_EQ(child_named(row, "otherPrompt"), nullptr);
        QLabel* proof = label_in(row, "frameMismatch");
        EXPECT_EQ(text_of(proof), c.shown);
        if (proof) {
            EXPECT_EQ(proof->palette().color(QPalette::WindowText), QColor(app::WARNING_COLOUR));
        }
    }
    EXPECT_TRUE(label_in(row_of(a, 5), "frameMismatch")->toolTip().contains("Prompt5_2.mp4"));
    EXPECT_FALSE(label_in(row_of(a, 5), "frameMismatch")->toolTip().contains("Prompt5.mp4"));

    // Row 6 has no video yet; one lands with its end frame off.
    EXPECT_EQ(label_in(row_of(a, 6), "frameMismatch"), nullptr);
    write_video(items[5], 1, "match", "mismatch");
    a.refresh_prompt_row_after_save(6);
    flush_deferred_deletes();
    EXPECT_EQ(text_of(label_in(row_of(a, 6), "frameMismatch")), "khung hình cuối không khớp");
}

namespace {

// A small scene rather than a flat colour: a sky from `top` to `bottom` and a
// sun, so a thumbnail reads as a frame of a shot.
fs::path make_scene(const fs::path& file, const QColor& top, const QColor& bottom, const QColor& sun,
                    QSize size = {640, 360}) {
    fs::create_directories(file.parent_path());
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    const int r = std::min(size.width(), size.height()) / 5;
    p.drawEllipse(QPoint(size.width() / 2, size.height() * 3 / 5), r, r);
    p.end();
    EXPECT_TRUE(image.save(QString::fromStdString(u8string(file)))) << u8string(file);
    return file;
}

}  // namespace

// A storyboard whose picture cells are relative to its own folder, loaded as
// the user loads one: its rows show their pictures and notes, a picture
// deleted after the load turns its row red, and a video whose first frame
// did not match says so. With CLIPMILL_SCREENSHOT set the window is saved
// there as a picture (the README's).
TEST(RowPictures, AStoryboardWithPictureColumnsInTheWindow) {
    AppFixture f;
    auto& a = *f.app;
    const fs::path board = f.work.path() / "phim ngắn";
    make_scene(board / "khung" / "bình minh.png", QColor("#1e3a8a"), QColor("#f97316"), QColor("#fde047"));
    make_scene(board / "khung" / "hoàng hôn.png", QColor("#7c2d12"), QColor("#fb7185"), QColor("#fef3c7"));
    make_scene(board / "thành phần" / "cốc.png", QColor("#3f2a1d"), QColor("#a16207"), QColor("#fafaf9"),
               {360, 640});
    make_scene(board / "thành phần" / "hạt.png", QColor("#292524"), QColor("#78350f"), QColor("#451a03"));
    make_scene(board / "khung" / "mèo.png", QColor("#334155"), QColor("#94a3b8"), QColor("#f5f5f4"));
    write_file(board / "cảnh quay.csv",
               "prompt,name,model,aspect,outputs,duration,start_frame,end_frame,ingredients\n"
               "\"Bình minh trên biển, máy quay lùi chậm\",intro,Veo 3.1 - Fast,16:9,,,khung/bình minh.png,"
               "khung/hoàng hôn.png,\n"
               "Con mèo ngủ trên ghế,meo,Veo 3.1 - Fast,,,,khung/mèo.png,,\n"
               "Cận cảnh tách cà phê,cafe,Veo 3.1 - Quality,9:16,,,,,thành phần/cốc.png | thành phần/hạt.png\n"
               "\"Hai người đi trên phố, trời mưa\",,,,,,,,\n");
    // Named as the user chose it, from the working folder.
    a.load_prompts_file("phim ngắn/cảnh quay.csv");
    ASSERT_TRUE(wait_until([&] { return a.prompts.size() == 4 && !a.render_pending(); }, 10000))
        << (f.dialogs->boxes.empty() ? "" : f.dialogs->boxes.back().text);
    // The cells are joined to the storyboard's own folder, made absolute.
    EXPECT_EQ(fs::path(a.prompts.at(1)->pictures.start_frame),
              fs::absolute(board / "khung" / "bình minh.png").lexically_normal());
    fs::remove(board / "khung" / "mèo.png");

    // intro's video lands, its first frame not the one it was sent with.
    const PromptItem intro = *a.prompts.at(1);
    write_file(u8path(intro.target), "video bytes");
    runs::Sidecar s;
    s.index = 1;
    s.prompt = intro.text;
    s.model = intro.settings.model.value_or("");
    s.aspect = intro.settings.aspect.value_or("");
    s.name = intro.name;
    s.pictures = {{"start", intro.pictures.start_frame, "", ""}, {"end", intro.pictures.end_frame, "", ""}};
    s.start_frame_proof = "mismatch";
    s.end_frame_proof = "match";
    runs::write_sidecar(intro.target, s);
    a.refresh_prompt_row_after_save(1);

    ASSERT_TRUE(wait_until(
        [&] { return !picture_of(a, 1).isNull() && !picture_of(a, 3).isNull() && !fault_of(a, 2).empty(); }, 10000));
    struct Want {
        int idx;
        std::string settings, fault, proof;
        bool picture;
    };
    const Want wants[] = {
        {1, "16:9 · Veo 3.1 - Fast · khung hình đầu + cuối", "", "khung hình đầu không khớp", true},
        {2, "Veo 3.1 - Fast · khung hình đầu", "Thiếu ảnh khung hình đầu: mèo.png", "<none>", false},
        {3, "9:16 · Veo 3.1 - Quality · 2 thành phần", "", "<none>", true},
        {4, "<none>", "", "<none>", false},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.idx);
        QWidget* row = row_of(a, w.idx);
        EXPECT_EQ(text_of(label_in(row, "rowSettings")), w.settings);
        EXPECT_EQ(fault_of(a, w.idx), w.fault);
        EXPECT_EQ(text_of(label_in(row, "frameMismatch")), w.proof);
        EXPECT_EQ(!picture_of(a, w.idx).isNull(), w.picture);
        EXPECT_EQ(child_named(row, "otherPrompt"), nullptr);
    }
    EXPECT_EQ(label_in(row_of(a, 4), "rowPicture"), nullptr);

    if (const char* shot = std::getenv("CLIPMILL_SCREENSHOT"); shot && *shot) {
        a.root->resize(1180, 900);
        a.root->show();
        pump(300);
        EXPECT_TRUE(a.root->grab().save(QString::fromLocal8Bit(shot)));
    }
}
