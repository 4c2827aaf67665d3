// Debug artifacts from a real headless Chromium on hand-made pages.
#include <gtest/gtest.h>

#include <barrier>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/paths.hpp"
#include "diagnostics/artifacts.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "diagnostics/timestamp.hpp"
#include "browser_page_suite.hpp"
#include "fixture_server.hpp"
#include "flow/result_cards.hpp"
#include "flow/site_loader.hpp"
#include "support/temp_dir.hpp"
#include "test_browser.hpp"

namespace clipmill::diagnostics {
namespace {

namespace fs = std::filesystem;

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(u8string(e.path().filename()));
    return names;
}

// A file shorter than eight bytes leaves the stream failed, so it counts as no PNG.
bool is_png(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    return in && std::string(sig, 8) == "\x89PNG\r\n\x1a\n";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tests compare the whole artifacts folder with an exact set of names, so leftovers from
// another test would break them. GoogleTest builds a new fixture object for each test, and with it
// a new work folder and an empty log.
class Artifacts : public testkit::BrowserPageSuite {
protected:
    std::pair<int, int> window_size() {
        const auto v = b().execute("return [window.outerWidth, window.outerHeight];");
        return {v.at(0).get<int>(), v.at(1).get<int>()};
    }

    // Width and height of a PNG file, from its header.
    static std::pair<int, int> png_size(const fs::path& p) {
        const std::string bytes = slurp(p);
        // The size lies right after the 8-byte signature and the 8 bytes of the first chunk's
        // length and type: width at byte 16, height at 20. A file too short to hold both gives 0
        // by 0, which matches no expected size.
        if (bytes.size() < 24) return {0, 0};
        auto be32 = [&](std::size_t at) {
            int v = 0;
            // The cast keeps bytes from 0x80 up from turning negative. The width 1440 is 00 00 05
            // A0, and where char is signed, a plain A0 would make the result -96.
            for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
            return v;
        };
        return {be32(16), be32(20)};
    }

    testkit::TempWorkDir work{"artifacts"};
    testkit::LineLog log;
};

TEST_F(Artifacts, DumpWithIndexAndCardSavesThreeFilesAndTheDigest) {
    // The card carries the prompt on its button, which lets the locator find it and adds the third
    // file. The alert supplies the digest.
    open_fixture(R"(<div data-index="0"><button>a red fox</button><p>Failed</p></div>
<div role="alert">Quota reached</div>)");
    dump_artifacts(browser_->get(), log, "Varrow", "card_failed", flow::card_xpath_for_prompt(*flow::builtin_page(), "a red fox"), 7);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    // \1 demands that the .html name repeat the label of the .png, so both files of a dump belong
    // together.
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(\[Varrow\] ĐÃ LƯU ARTIFACTS: (\d{8}_\d{6}_card_failed_Prompt7)\.png, )"
                                            R"(\1\.html \| ERR: Quota reached)")))
        << lines[0];
    const std::string label = m[1];
    EXPECT_EQ(files_in(ARTIFACTS_DIR()),
              (std::set<std::string>{label + ".png", label + ".html", label + "_card.png"}));
    EXPECT_TRUE(is_png(ARTIFACTS_DIR() / (label + ".png")));
    EXPECT_TRUE(is_png(ARTIFACTS_DIR() / (label + "_card.png")));
    EXPECT_NE(slurp(ARTIFACTS_DIR() / (label + ".html")).find("Quota reached"), std::string::npos);
}

TEST_F(Artifacts, NoCardScreenshotWithoutALocatorThatFindsSomething) {
    open_fixture("<p>all quiet</p>");
    // Three ways to have no card: no locator at all, an empty one, and one that matches nothing.
    // Each must still save the page's screenshot and HTML.
    dump_artifacts(browser_->get(), log, "W", "no_locator");
    dump_artifacts(browser_->get(), log, "W", "empty_locator", std::string(), 2);
    dump_artifacts(browser_->get(), log, "W", "missing_card", flow::card_xpath_for_prompt(*flow::builtin_page(), "not here"), 3);

    // The two literals join into one pattern, so the second group offers all three labels. There
    // is no room for a counter after the time, since the tags differ and no two dumps want the
    // same name.
    const std::regex line(R"(\[W\] ĐÃ LƯU ARTIFACTS: (\d{8}_\d{6})_(no_locator|empty_locator_Prompt2|)"
                          R"(missing_card_Prompt3)\.png, \1_\2\.html)");
    // The expected names are taken from the log, because the dumps may fall in different seconds.
    std::set<std::string> want;
    for (const auto& l : log.lines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        want.insert(m[1].str() + "_" + m[2].str() + ".png");
        want.insert(m[1].str() + "_" + m[2].str() + ".html");
    }
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(files_in(ARTIFACTS_DIR()), want);
}

TEST_F(Artifacts, ScreenshotAsTallAsThePageWithin900To4000ThenTheWindowIsPutBack) {
    const fs::path png = ARTIFACTS_DIR() / "shot.png";
    ensure_dir(ARTIFACTS_DIR());

    const struct {
        const char* body;
        int window_height;  // while the screenshot is taken; 0: the page's own height
    } cases[] = {
        {"<p>short</p>", 900},
        {"<div style='height:12000px'>very long</div>", 4000},
        {"<div style='height:2500px'>medium</div>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each case starts from a size unlike the 1440-wide window used for the screenshot, so a
        // window that was not put back shows up.
        b().set_window_size(1000, 700);
        open_fixture(c.body);
        // The first two values are what the window's frame takes from the viewport. They are
        // subtracted below, because the height rule sets the outer window while the PNG shows only
        // the inside.
        const auto frame = b().execute(
            "return [window.outerWidth - window.innerWidth, window.outerHeight - window.innerHeight,"
            " Math.max(document.body.scrollHeight, document.documentElement.scrollHeight, window.innerHeight)];");
        const int page = frame.at(2).get<int>();
        const int tall = c.window_height ? c.window_height : page;
        if (!c.window_height) {
            // The medium page must lie strictly between the limits, or the case would pass on a
            // clamped height and prove nothing about the page's own.
            ASSERT_GT(page, 2500);
            ASSERT_LT(page, 4000);
        }

        const Capture shot = save_fullpage_screenshot(browser_->get(), png);
        EXPECT_TRUE(shot.written) << shot.failure;
        // The screenshot shows the viewport of the 1440-wide, tall window ...
        EXPECT_EQ(png_size(png), (std::pair{1440 - frame.at(0).get<int>(), tall - frame.at(1).get<int>()}));
        // ... and the window is back at the size it had.
        EXPECT_EQ(window_size(), (std::pair{1000, 700}));
    }

    // Dump after dump on a short page in the window the browser starts with
    // leaves that window as it is.
    b().set_window_size(1440, 1600);
    open_fixture("<p>short again</p>");
    // Three in a row, so that even a small drift with each screenshot would add up and show.
    for (int i = 0; i < 3; ++i) save_fullpage_screenshot(browser_->get(), png);
    EXPECT_EQ(window_size(), (std::pair{1440, 1600}));
}

// A batch and a regeneration, each with its own browser, dump under the same
// tag and index in the same second as an earlier dump: nothing is overwritten.
TEST_F(Artifacts, DumpsOfOneNameInOneSecondKeepEveryFile) {
    testkit::TestBrowser other;
    open_fixture("<p>from the batch</p>");
    other->navigate(fixtures_->url("/page"));

    // What an earlier dump left, for every second the dumps below may fall in.
    ensure_dir(ARTIFACTS_DIR());
    std::set<std::string> earlier;
    const std::time_t now = std::time(nullptr);
    // Takes the plain name for every second from one before now to 29 after, 62 files in all.
    // Whichever of these seconds a dump falls in, it must move on to a counter.
    for (int k = -1; k < 30; ++k) {
        const std::string label = artifact_label(ts_str(now + k), "no_http_src", 4);
        for (const char* suffix : {".png", ".html"}) {
            std::ofstream(ARTIFACTS_DIR() / (label + suffix)) << "earlier";
            earlier.insert(label + suffix);
        }
    }

    ArtifactsSaved saved[2];
    testkit::LineLog logs[2];
    {
        // Neither thread dumps before both are ready, so the two dumps compete for names as
        // closely as possible. Each has its own browser, result and log, and these are read only
        // after the joins, so the test needs no lock.
        std::barrier start(2);
        std::thread batch([&] {
            start.arrive_and_wait();
            saved[0] = dump_artifacts(browser_->get(), logs[0], "A", "no_http_src", std::nullopt, 4);
        });
        std::thread regen([&] {
            start.arrive_and_wait();
            saved[1] = dump_artifacts(other.get(), logs[1], "B", "no_http_src", std::nullopt, 4);
        });
        batch.join();
        regen.join();
    }

    std::set<std::string> all = earlier;
    for (int i = 0; i < 2; ++i) {
        // No locator was given, so a dump consists of the .png and the .html alone.
        ASSERT_EQ(saved[i].files.size(), 2u) << saved[i].failure;
        const auto lines = logs[i].lines();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        // The plain name is taken, so the counter starts at 2. Dumps in the same second get 2 and
        // 3; in different seconds both may get 2.
        EXPECT_TRUE(std::regex_match(lines[0], m,
                                     std::regex(R"(\[[AB]\] ĐÃ LƯU ARTIFACTS: (\d{8}_\d{6}-[23])_no_http_src_Prompt4\.png, )"
                                                R"(\1_no_http_src_Prompt4\.html)")))
            << lines[0];
        for (const auto& f : saved[i].files) {
            // The set already holds the earlier names, so a failed insert means that a dump
            // reported a name in use, be it an earlier file's or the other dump's.
            EXPECT_TRUE(all.insert(f).second) << f << " written twice";
            EXPECT_NE(slurp(ARTIFACTS_DIR() / f), "earlier") << f;
        }
    }
    for (const auto& f : earlier) EXPECT_EQ(slurp(ARTIFACTS_DIR() / f), "earlier") << f;
    // The folder must hold the 62 earlier files and the four new ones, with nothing left over from
    // names that were tried and given up.
    EXPECT_EQ(files_in(ARTIFACTS_DIR()), all);

    // Once that browser is gone, nothing can be saved and the line says so.
    other->quit();
    testkit::LineLog gone;
    const ArtifactsSaved none = dump_artifacts(other.get(), gone, "B", "exception_regen", std::nullopt, 4);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(gone.lines(), (std::vector<std::string>{"[B] Không lưu được artifacts: trình duyệt đã đóng."}));
    EXPECT_EQ(files_in(ARTIFACTS_DIR()), all);
}

TEST_F(Artifacts, DigestListsDistinctTextsInLocatorOrderUpToSix) {
    open_fixture(R"(<div role="dialog">D1</div><div role="dialog">D2</div><div role="dialog">D3</div>
<div role="dialog">D4</div><span role="alert">D2</span><span class="toast-x">T1</span>
<span class="my-snackbar">S1</span><span role="alert">A1</span><span role="alert">   </span>)");
    // The second D2 is a repeat and the blank alert gives nothing, which leaves seven texts. A1 is
    // the seventh and falls off.
    EXPECT_EQ(scan_page_errors(browser_->get()), "D1 | D2 | D3 | D4 | T1 | S1");
}

TEST_F(Artifacts, DigestItemsAreOneLineEach) {
    open_fixture("<div role='dialog'><h2>Không thể tạo</h2>\n   <p>Bạn đã hết   lượt hôm nay.</p></div>"
                 "<div role='alert'>" + std::string(400, 'z') + "</div>");
    // The line break between heading and paragraph and the run of blanks each fold to one space.
    // The 400 letters are cut to 300, with an ellipsis to mark the cut.
    EXPECT_EQ(scan_page_errors(browser_->get()),
              "Không thể tạo Bạn đã hết lượt hôm nay. | " + std::string(300, 'z') + "…");
}

TEST_F(Artifacts, DigestPhrasesFoldOnlyPlainCapitals) {
    const struct {
        const char* body;
        const char* digest;
    } cases[] = {
        // The root, the body and the paragraph all read the same text: listed once.
        {"<p>Something went wrong</p>", "Something went wrong"},
        {"<p>ERROR 500</p>", "ERROR 500"},
        {"<p>Please TRY AGAIN later</p>", "Please TRY AGAIN later"},
        {"<p>nội dung vi phạm</p>", "nội dung vi phạm"},
        {"<p>VI PHẠM chính sách</p>", ""},
        {"<p>all is fine</p>", ""},
    };
    // "VI PHẠM" gives nothing although "vi phạm" is found: folding reaches only A to Z, so "Ạ"
    // keeps its capital and the phrase does not match. "ERROR" and "TRY AGAIN" are plain letters
    // and do match.
    for (const auto& c : cases) {
        open_fixture(c.body);
        EXPECT_EQ(scan_page_errors(browser_->get()), c.digest) << c.body;
    }
}

}  // namespace
}  // namespace clipmill::diagnostics
