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
#include "diagnostics/artifacts.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "diagnostics/timestamp.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::diagnostics {
namespace {

struct Lines : LogSink {
    std::mutex m;
    std::vector<std::string> lines;
    void log(const std::string& msg) override {
        std::lock_guard lock(m);
        lines.push_back(msg);
    }
};

TEST(ArtifactLabel, IndexAddsPromptSuffix) {
    EXPECT_EQ(artifact_label("20250102_030405", "stall_batch", std::nullopt), "20250102_030405_stall_batch");
    EXPECT_EQ(artifact_label("20250102_030405", "card_failed", 7), "20250102_030405_card_failed_Prompt7");
}

TEST(WindowHeight, WholePartClampedTo900Through4000) {
    const struct {
        double in;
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
    EXPECT_EQ(join_digest(seen), "A | B | C | D | E | F");
    EXPECT_EQ(join_digest({}), "");
    EXPECT_EQ(join_digest({"only"}), "only");
}

TEST(Timestamp, LocalTimeInFixedForm) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 15;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    EXPECT_EQ(ts_str(std::mktime(&tm)), "20250102_150405");

    const std::string now = ts_str();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{8}_\d{6})"))) << now;
}

TEST(DumpWithoutBrowser, WritesItsLineAndNoFile) {
    testkit::TempWorkDir work("diag-nobrowser");
    Lines log;
    const std::string before = ts_str();
    dump_artifacts(nullptr, log, "Varrow", "exception_regen", std::string("(//div)[1]"), 3);
    const std::string after = ts_str();

    ASSERT_EQ(log.lines.size(), 1u);
    const std::regex line(R"(\[Varrow\] ĐÃ LƯU ARTIFACTS: (\d{8}_\d{6})_exception_regen_Prompt3\.png, )"
                          R"(\1_exception_regen_Prompt3\.html)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log.lines[0], m, line)) << log.lines[0];
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);

    ASSERT_TRUE(std::filesystem::is_directory(ARTIFACTS_DIR()));
    EXPECT_TRUE(std::filesystem::is_empty(ARTIFACTS_DIR()));
}

TEST(DumpWithoutBrowser, FolderThatCannotBeMadeRaises) {
    testkit::TempWorkDir work("diag-blocked");
    {
        std::ofstream blocker(ARTIFACTS_DIR());  // a file where the folder should be
    }
    Lines log;
    EXPECT_THROW(dump_artifacts(nullptr, log, "Varrow", "stall_batch"), std::filesystem::filesystem_error);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace clipmill::diagnostics
