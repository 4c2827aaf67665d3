// Debug artifacts without a browser: names, the window height rule, the
// digest rules, the time stamp, and a dump that has no browser at all.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <vector>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "diagnostics/artifacts.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "diagnostics/timestamp.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::diagnostics {
namespace {

// Keeps each logged line for the test to compare. The lock covers writing only; the tests read the
// lines directly, once the call that logs has returned.
struct Lines : LogSink {
    std::mutex m;
    std::vector<std::string> lines;
    void log(const std::string& msg) override {
        std::lock_guard lock(m);
        lines.push_back(msg);
    }
};

TEST(ArtifactLabel, IndexAddsPromptSuffixAndACounterFollowsTheTime) {
    EXPECT_EQ(artifact_label("20250102_030405", "stall_batch", std::nullopt), "20250102_030405_stall_batch");
    EXPECT_EQ(artifact_label("20250102_030405", "card_failed", 7), "20250102_030405_card_failed_Prompt7");
    // A counter of 1 adds nothing, so the first dump of a second has the plain name. From 2 on it
    // follows the time after a hyphen, ahead of the tag.
    EXPECT_EQ(artifact_label("20250102_030405", "card_failed", 7, 1), "20250102_030405_card_failed_Prompt7");
    EXPECT_EQ(artifact_label("20250102_030405", "no_http_src", 3, 2), "20250102_030405-2_no_http_src_Prompt3");
    EXPECT_EQ(artifact_label("20250102_030405", "stall_batch", std::nullopt, 12), "20250102_030405-12_stall_batch");
}

TEST(WindowHeight, WholePartClampedTo900Through4000) {
    const struct {
        double in;
        // The fraction is dropped, not rounded: 3999.5 gives 3999, and 1234.9 gives 1234. Zero and
        // negative heights end at 900 like any short page.
        int out;
    } cases[] = {{0, 900}, {-5, 900}, {640, 900}, {899.99, 900}, {900, 900}, {1234.9, 1234},
                 {3999.5, 3999}, {4000, 4000}, {4000.7, 4000}, {25000, 4000}};
    for (const auto& c : cases) EXPECT_EQ(window_height_for(c.in), c.out) << c.in;
}

TEST(Digest, TrimsDropsRepeatsAndEmptiesAndKeepsSix) {
    std::vector<std::string> seen;
    for (const char* t : {"  A  ", "", " \n\t", "B", "A", "C\n", "D", "B", "E", "F", "G", "H"})
        add_digest_text(seen, t);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
    // The limit of six applies when joining, not when collecting: the list above still holds all
    // eight.
    EXPECT_EQ(join_digest(seen), "A | B | C | D | E | F");
    EXPECT_EQ(join_digest({}), "");
    EXPECT_EQ(join_digest({"only"}), "only");
}

TEST(Digest, EachItemIsOneLineOfAtMost300Characters) {
    const std::string long_vi = [] {
        std::string t;
        for (int i = 0; i < 40; ++i) t += "lỗi tạo ";  // 8 characters, 11 bytes each round
        return t;
    }();
    const struct {
        std::vector<std::string> texts;
        std::string digest;
    } cases[] = {
        {{"Không thể tạo video\n\n   Vui lòng\tthử lại"}, "Không thể tạo video Vui lòng thử lại"},
        // The program's white space, not only XPath's blanks.
        {{"\xC2\xA0" "A\xE3\x80\x80\xE3\x80\x80" "B\xE2\x80\xA8" "C\x1F"}, "A B C"},
        // Texts that differ only in their layout are one item.
        {{"Quota\nreached", "Quota reached", "  Quota \t reached "}, "Quota reached"},
        {{std::string(300, 'x'), "short"}, std::string(300, 'x') + " | short"},
        {{std::string(301, 'x')}, std::string(300, 'x') + "…"},
        // Cut by characters, never inside one.
        {{long_vi, "next"}, text::first_code_points(long_vi, 300) + "… | next"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty list, as a text seen in an earlier case would be dropped
        // as a repeat.
        std::vector<std::string> seen;
        for (const auto& t : c.texts) add_digest_text(seen, t);
        EXPECT_EQ(join_digest(seen), c.digest) << c.texts.front();
    }
    // 40 rounds of 8 characters make 320, past the limit of 300, so the last case is really cut.
    // 37 rounds give 296, and four more characters end on the blank after "lỗi", which stays
    // before the ellipsis.
    ASSERT_EQ(text::code_point_count(long_vi), 320u);
}

TEST(Timestamp, LocalTimeInFixedForm) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 15;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    // A negative value lets mktime work out daylight saving itself. As the time is built and
    // printed as local time, the expected text does not depend on the machine's time zone.
    tm.tm_isdst = -1;
    EXPECT_EQ(ts_str(std::mktime(&tm)), "20250102_150405");

    const std::string now = ts_str();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{8}_\d{6})"))) << now;
}

TEST(DumpWithoutBrowser, SaysNothingCouldBeSavedAndWritesNoFile) {
    testkit::TempWorkDir work("diag-nobrowser");
    Lines log;
    // The locator and index change nothing here: without a browser there is no page to save.
    const ArtifactsSaved saved =
        dump_artifacts(nullptr, log, "Varrow", "exception_regen", std::string("(//div)[1]"), 3);

    EXPECT_EQ(log.lines, (std::vector<std::string>{"[Varrow] Không lưu được artifacts: không có trình duyệt."}));
    EXPECT_TRUE(saved.files.empty());
    EXPECT_EQ(saved.failure, "không có trình duyệt");
    // The folder is made even when nothing can be saved. This has to be an ASSERT, since is_empty
    // throws on a missing folder.
    ASSERT_TRUE(std::filesystem::is_directory(ARTIFACTS_DIR()));
    EXPECT_TRUE(std::filesystem::is_empty(ARTIFACTS_DIR()));
}

TEST(DumpWithoutBrowser, FolderThatCannotBeMadeRaises) {
    testkit::TempWorkDir work("diag-blocked");
    {
        std::ofstream blocker(ARTIFACTS_DIR());  // a file where the folder should be
    }
    Lines log;
    // The error reaches the caller, and no line is logged before it, so the log cannot announce
    // files that were not written.
    EXPECT_THROW(dump_artifacts(nullptr, log, "Varrow", "stall_batch"), std::filesystem::filesystem_error);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace clipmill::diagnostics
