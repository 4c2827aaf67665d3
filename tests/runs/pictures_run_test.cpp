// A storyboard's pictures on the newer page: each row's start frame, end
// frame or ingredients uploaded through the composer's slots under a name
// made of the row and its bytes, the pictures the last row left there taken
// out, every send carrying exactly its row's pictures (the simulator records
// them by their bytes), a refused picture failing its row alone before any
// send, an upload that fails being tried again, and a kept clip checked
// against its start frame. Real headless Chromium, the Flow simulator and
// real ffmpeg (pictures and the simulator's clips are made by it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/sha256.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/regeneration.hpp"
#include "runs/row_plan.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using testkit::record_events;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A picture of one of ffmpeg's test sources: each source looks unlike the
// others, so a clip that starts on one is told from the rest.
void make_picture(const fs::path& out, const std::string& source) {
    const auto r = proc::run_capture("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1",
                                                u8string(out)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string digest_of(const fs::path& p) { return sha256_of_file(p).value_or(""); }

sim::SimConfig newer_config() {
    sim::SimConfig cfg;
    cfg.page = sim::Page::Newer;
    cfg.generation_ms = 600;
    return cfg;
}

std::vector<const sim::NewerSend*> sends_of(const sim::SimState& st, const std::string& prompt) {
    std::vector<const sim::NewerSend*> out;
    for (const auto& [id, acc] : st.accounts) {
        if (!acc.newer) continue;
        for (const auto& s : acc.newer->sends) {
            if (s.prompt == prompt) out.push_back(&s);
        }
    }
    return out;
}

// "start:<sha>", "end:<sha>", "ingredient:<sha>" of what a send carried.
std::vector<std::string> carried(const sim::NewerSend& s) {
    std::vector<std::string> out;
    for (const auto& p : s.pictures) out.push_back(p.slot + ":" + p.sha256);
    return out;
}

int charged(const sim::SimState& st) {
    int n = 0;
    for (const auto& [id, acc] : st.accounts) n += acc.newer ? acc.newer->credits_charged : 0;
    return n;
}

struct Pictures {
    fs::path bars, mandel, grid, life;
};

Pictures make_pictures(const fs::path& folder) {
    fs::create_directories(folder);
    Pictures p{folder / "bars.png", folder / "mandel.png", folder / "grid.jpg", folder / "life.png"};
    make_picture(p.bars, "smptebars=s=320x180");
    make_picture(p.mandel, "mandelbrot=s=320x180");
    make_picture(p.grid, "testsrc2=s=320x180");
    make_picture(p.life, "rgbtestsrc=s=320x180");
    return p;
}

}  // namespace

// Text, start, start + end, two ingredients, x2 with a start frame, then a
// text row: each send carries exactly its row's pictures, the text row after
// picture rows none, each row paid once, and the kept clips of frame rows
// start (and end) on their pictures.
TEST(PicturesRun, EveryRowIsSentWithExactlyItsOwnPictures) {
    testkit::TempWorkDir work("pictures-run");
    const Pictures pic = make_pictures("shots");
    sim::FlowSim flow_sim(newer_config());
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame,end_frame,ingredients,outputs\n"
               "plain,a quiet harbour,,,,\n"
               "opening,a slow pan,bars.png,,,\n"
               "arc,from bars to fractal,bars.png,mandel.png,,\n"
               "cast,two friends,,,grid.jpg | life.png,\n"
               "double,a spinning top,mandel.png,,,2\n"
               "after,a calm lake,,,,\n");
    const auto items = runs::load_prompt_rows("shots/board.csv", host.site().pages());
    ASSERT_EQ(items.size(), 6u);
    host.list.replace_all(items);
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const std::string bars = "start:" + digest_of(pic.bars);
    const std::string mandel = digest_of(pic.mandel);
    struct Want {
        std::string prompt;
        std::vector<std::string> carried;
        std::vector<std::string> files;
    };
    const std::vector<Want> wants = {
        {"a quiet harbour", {}, {"plain.mp4"}},
        {"a slow pan", {bars}, {"opening.mp4"}},
        {"from bars to fractal", {bars, "end:" + mandel}, {"arc.mp4"}},
        {"two friends", {"ingredient:" + digest_of(pic.grid), "ingredient:" + digest_of(pic.life)}, {"cast.mp4"}},
        {"a spinning top", {"start:" + mandel}, {"double.mp4", "double_2.mp4"}},
        {"a calm lake", {}, {"after.mp4"}},
    };
    const auto st = flow_sim.state();
    for (const Want& w : wants) {
        SCOPED_TRACE(w.prompt);
        const auto sends = sends_of(st, w.prompt);
        ASSERT_EQ(sends.size(), 1u);
        auto got = carried(*sends.front());
        auto want = w.carried;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        for (const auto& f : w.files) {
            const auto side = runs::read_sidecar(u8string(DOWNLOADS_DIR() / f));
            ASSERT_TRUE(side.has_value()) << f;
            EXPECT_EQ(side->pictures.size(), w.carried.size()) << f;
            const bool has_start = !w.carried.empty() && w.carried.front().rfind("start:", 0) == 0;
            EXPECT_EQ(side->start_frame_proof, has_start ? "match" : "") << f;
        }
    }
    // A picture costs nothing beyond its text: 5 sends at 20 and one x2 at 40.
    EXPECT_EQ(charged(st), 7 * 20);
    const auto arc = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "arc.mp4"));
    ASSERT_TRUE(arc.has_value());
    EXPECT_EQ(arc->end_frame_proof, "match");
    ASSERT_EQ(arc->pictures.size(), 2u);
    EXPECT_EQ(arc->pictures[0].upload_name, "arc-start-" + digest_of(pic.bars).substr(0, 8) + ".png");
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 6 xong, 0 lỗi"), std::string::npos);
    bool recorded = false;
    for (const auto& e : record_events("submitted")) {
        if (e.value("name", "") == "arc") recorded = e.contains("pictures") && e["pictures"].size() == 2;
    }
    EXPECT_TRUE(recorded);
}

// A picture refused by policy fails its row with the page's own words and
// nothing is sent for it; an upload that fails twice comes through on the
// third try and its row is paid once; the other rows finish.
TEST(PicturesRun, ARefusedPictureFailsItsRowAloneAndAFailedUploadIsTriedAgain) {
    testkit::TempWorkDir work("pictures-refused");
    const Pictures pic = make_pictures("shots");
    sim::SimConfig cfg = newer_config();
    cfg.newer.upload_policy_refused = {digest_of(pic.bars)};
    cfg.newer.upload_fail_times = {{digest_of(pic.mandel), 2}};
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame\n"
               "refused,a refused shot,bars.png\n"
               "retried,a retried shot,mandel.png\n"
               "plain,a plain shot,\n");
    host.list.replace_all(runs::load_prompt_rows("shots/board.csv", host.site().pages()));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    EXPECT_TRUE(sends_of(st, "a refused shot").empty());
    ASSERT_EQ(sends_of(st, "a retried shot").size(), 1u);
    EXPECT_EQ(carried(*sends_of(st, "a retried shot").front()),
              std::vector<std::string>{"start:" + digest_of(pic.mandel)});
    EXPECT_EQ(sends_of(st, "a plain shot").size(), 1u);
    EXPECT_EQ(charged(st), 40);
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "refused.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "retried.mp4"));
    EXPECT_NE(testkit::find_line(host.log.lines(), "Dòng 1: ảnh khung hình đầu bị Flow từ chối: "), std::string::npos);
    // Both failed tries are told by the page's toast, the second one too
    // although its words are the first one's.
    int told = 0;
    for (const auto& line : host.log.lines()) {
        told += line.find("Dòng 2: tải ảnh khung hình đầu lên không được (Không tải lên được. Hãy thử lại.)") !=
                std::string::npos;
    }
    EXPECT_EQ(told, 2);
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 2 xong, 1 lỗi"), std::string::npos);
}

// A clip whose start frame the page dropped is kept (it was paid for) but
// marked, and the batch's summary counts it; a model that ignores frames is
// refused when the file is read.
TEST(PicturesRun, AClipThatDoesNotStartOnItsPictureIsKeptAndMarked) {
    testkit::TempWorkDir work("pictures-proof");
    make_pictures("shots");
    sim::FlowSim flow_sim(newer_config());
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame\n"
               "dropped,a shot [dropframe],grid.jpg\n"
               "kept,a kept shot,life.png\n");
    host.list.replace_all(runs::load_prompt_rows("shots/board.csv", host.site().pages()));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto dropped = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "dropped.mp4"));
    const auto kept = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "kept.mp4"));
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(dropped->start_frame_proof, "mismatch");
    EXPECT_EQ(kept->start_frame_proof, "match");
    EXPECT_EQ(record_events("frame_mismatch").size(), 1u);
    EXPECT_NE(testkit::find_line(host.log.lines(), "1 video có khung hình không khớp ảnh"), std::string::npos);

    write_text("shots/lite.csv", "prompt,model,start_frame\na lite shot,Veo 3.1 - Lite,grid.jpg\n");
    try {
        runs::load_prompt_rows("shots/lite.csv", host.site().pages());
        FAIL() << "a model that ignores frames was taken";
    } catch (const StoryboardError& e) {
        ASSERT_EQ(e.faults().size(), 1u);
        EXPECT_NE(e.faults().front().find("Veo 3.1 - Lite"), std::string::npos) << e.faults().front();
    }
}

// On the older page, which has no picture slots, a row with pictures fails
// alone with one line before any send (no account of the batch can make
// it); the text rows are made.
TEST(PicturesRun, ARowWithPicturesFailsAloneWhereNoAccountsPageTakesThem) {
    testkit::TempWorkDir work("pictures-older");
    make_pictures("shots");
    sim::SimConfig cfg;
    cfg.generation_ms = 600;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame\n"
               "framed,a framed shot,grid.jpg\n"
               "plain,a plain shot,\n");
    host.list.replace_all(runs::load_prompt_rows("shots/board.csv", host.site().pages()));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    ASSERT_EQ(st.submissions.size(), 1u);
    EXPECT_EQ(st.submissions.front().prompt, "a plain shot");
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "framed.mp4"));
    EXPECT_TRUE(fs::exists(DOWNLOADS_DIR() / "plain.mp4"));
    EXPECT_NE(testkit::find_line(host.log.lines(), "Dòng 1: trang "), std::string::npos);
    EXPECT_NE(testkit::find_line(host.log.lines(), "không nhận ảnh"), std::string::npos);
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 1 xong, 1 lỗi"), std::string::npos);
}

// Another realisation of the same page, without a description file: slots
// that show their label only while empty, a picture named by its title, a
// remove button that is only an icon; and the account's first upload asks
// it to agree to the upload terms, each chosen file passing a crop dialog.
// Frames, ingredients and the text row after them are sent as on the newer
// page.
TEST(PicturesRun, TheRestyledPageIsFoundByWhatItShows) {
    testkit::TempWorkDir work("pictures-restyled");
    const Pictures pic = make_pictures("shots");
    sim::SimConfig cfg = newer_config();
    cfg.newer.restyled = true;
    cfg.newer.upload_terms = true;
    cfg.newer.crop_dialog = true;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame,end_frame,ingredients\n"
               "arc,from bars to fractal,bars.png,mandel.png,\n"
               "cast,two friends,,,grid.jpg|life.png\n"
               "after,a calm lake,,,\n");
    host.list.replace_all(runs::load_prompt_rows("shots/board.csv", host.site().pages()));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    const auto arc = sends_of(st, "from bars to fractal");
    const auto cast = sends_of(st, "two friends");
    const auto after = sends_of(st, "a calm lake");
    ASSERT_EQ(arc.size(), 1u);
    ASSERT_EQ(cast.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(carried(*arc.front()),
              (std::vector<std::string>{"start:" + digest_of(pic.bars), "end:" + digest_of(pic.mandel)}));
    EXPECT_EQ(carried(*cast.front()),
              (std::vector<std::string>{"ingredient:" + digest_of(pic.grid), "ingredient:" + digest_of(pic.life)}));
    EXPECT_TRUE(carried(*after.front()).empty());
    EXPECT_NE(testkit::find_line(host.log.lines(), "Kết quả: 3 xong, 0 lỗi"), std::string::npos);
    for (const auto& [id, acc] : st.accounts) {
        if (acc.newer && !acc.newer->sends.empty()) {
            EXPECT_TRUE(acc.newer->upload_terms_agreed) << id;
        }
    }
}

// A row's regeneration goes through the same step: it carries the row's
// picture (the composer of its new project is filled the same way), and a
// picture the page refuses fails the row with the page's words, nothing
// sent.
TEST(PicturesRun, ARegenerationCarriesItsRowsPictureAndFailsOnARefusedOne) {
    testkit::TempWorkDir work("pictures-regeneration");
    const Pictures pic = make_pictures("shots");
    sim::SimConfig cfg = newer_config();
    cfg.newer.upload_policy_refused = {digest_of(pic.bars)};
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    write_text("shots/board.csv",
               "name,prompt,start_frame\n"
               "good,a good shot,mandel.png\n"
               "refused,a refused shot,bars.png\n");
    const auto rows = runs::load_prompt_rows("shots/board.csv", host.site().pages());
    ASSERT_EQ(rows.size(), 2u);
    host.list.replace_all(rows);

    runs::run_regeneration(host, rows[0], testkit::headless_settings(), runs::default_driver_factory());
    runs::run_regeneration(host, rows[1], testkit::headless_settings(), runs::default_driver_factory());

    const auto st = flow_sim.state();
    const auto good = sends_of(st, "a good shot");
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(carried(*good.front()), std::vector<std::string>{"start:" + digest_of(pic.mandel)});
    EXPECT_TRUE(sends_of(st, "a refused shot").empty());
    const auto side = runs::read_sidecar(u8string(DOWNLOADS_DIR() / "good.mp4"));
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->start_frame_proof, "match");
    EXPECT_FALSE(fs::exists(DOWNLOADS_DIR() / "refused.mp4"));
    EXPECT_NE(testkit::find_line(host.log.lines(), "Dòng 2: ảnh khung hình đầu bị Flow từ chối: "), std::string::npos);
}
