// Debug artifacts from a real headless Chromium on hand-made pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/paths.hpp"
#include "diagnostics/artifacts.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "browser_page_suite.hpp"
#include "fixture_server.hpp"
#include "flow/result_cards.hpp"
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

class Artifacts : public testkit::BrowserPageSuite {
protected:
    std::pair<int, int> window_size() {
        const auto v = b().execute("return [window.outerWidth, window.outerHeight];");
        return {v.at(0).get<int>(), v.at(1).get<int>()};
    }

    testkit::TempWorkDir work{"artifacts"};
    testkit::LineLog log;
};

TEST_F(Artifacts, DumpWithIndexAndCardSavesThreeFilesAndTheDigest) {
    open_fixture(R"(<div data-index="0"><button>a red fox</button><p>Failed</p></div>
<div role="alert">Quota reached</div>)");
    dump_artifacts(browser_->get(), log, "Varrow", "card_failed", flow::card_xpath_for_prompt("a red fox"), 7);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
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
    dump_artifacts(browser_->get(), log, "W", "no_locator");
    dump_artifacts(browser_->get(), log, "W", "empty_locator", std::string(), 2);
    dump_artifacts(browser_->get(), log, "W", "missing_card", flow::card_xpath_for_prompt("not here"), 3);

    const std::regex line(R"(\[W\] ĐÃ LƯU ARTIFACTS: (\d{8}_\d{6})_(no_locator|empty_locator_Prompt2|)"
                          R"(missing_card_Prompt3)\.png, \1_\2\.html)");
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

TEST_F(Artifacts, WindowHeightFollowsThePageWithin900To4000) {
    const fs::path png = ARTIFACTS_DIR() / "shot.png";
    ensure_dir(ARTIFACTS_DIR());

    b().set_window_size(1000, 700);
    open_fixture("<p>short</p>");
    save_fullpage_screenshot(browser_->get(), png);
    EXPECT_EQ(window_size(), (std::pair{1440, 900}));
    EXPECT_TRUE(is_png(png));

    open_fixture("<div style='height:12000px'>very long</div>");
    save_fullpage_screenshot(browser_->get(), png);
    EXPECT_EQ(window_size(), (std::pair{1440, 4000}));

    open_fixture("<div style='height:2500px'>medium</div>");
    const int page = b().execute(
                            "return Math.max(document.body.scrollHeight, document.documentElement.scrollHeight,"
                            " window.innerHeight);")
                         .get<int>();
    ASSERT_GT(page, 2500);
    ASSERT_LT(page, 4000);
    save_fullpage_screenshot(browser_->get(), png);
    EXPECT_EQ(window_size(), (std::pair{1440, page}));

    // The window keeps its new size for the work that follows.
    open_fixture("<p>short again</p>");
    EXPECT_EQ(window_size(), (std::pair{1440, page}));
}

TEST_F(Artifacts, DigestListsDistinctTextsInLocatorOrderUpToSix) {
    open_fixture(R"(<div role="dialog">D1</div><div role="dialog">D2</div><div role="dialog">D3</div>
<div role="dialog">D4</div><span role="alert">D2</span><span class="toast-x">T1</span>
<span class="my-snackbar">S1</span><span role="alert">A1</span><span role="alert">   </span>)");
    EXPECT_EQ(scan_page_errors(browser_->get()), "D1 | D2 | D3 | D4 | T1 | S1");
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
    for (const auto& c : cases) {
        open_fixture(c.body);
        EXPECT_EQ(scan_page_errors(browser_->get()), c.digest) << c.body;
    }
}

}  // namespace
}  // namespace clipmill::diagnostics
