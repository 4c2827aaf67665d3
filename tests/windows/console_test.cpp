// A program with a narrow main(), as clipmill-cli has, gets its arguments in
// UTF-8 from utf8_arguments whatever the ANSI code page, and the UTF-8
// manifest makes that code page UTF-8 itself. (The console half, which needs
// a console, is a test of its own run on a pseudo-terminal.)
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;

namespace {

struct Report {
    std::string acp;
    std::vector<std::string> utf8;    // utf8_arguments
    std::vector<std::string> narrow;  // main's argv
};

Report parse(const std::string& data) {
    Report r;
    int part = 0;
    std::string cur;
    for (char c : data) {
        if (c == '\x01') {
            if (part == 0) r.acp = cur;
            cur.clear();
            ++part;
        } else if (c == '\0') {
            (part == 1 ? r.utf8 : r.narrow).push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return r;
}

Report run_child(const wchar_t* exe, const std::vector<std::string>& given, const fs::path& report) {
    std::vector<std::string> args = {"args", u8string(report)};
    args.insert(args.end(), given.begin(), given.end());
    const fs::path program = wintest::child_exe().parent_path() / exe;
    const int code = proc::run_and_wait(u8string(program), args);
    EXPECT_EQ(code, 0);
    std::ifstream in(report, std::ios::binary);
    return parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

const std::vector<std::string> GIVEN = {
    "Khổ dọc (9:16)",
    "Prompt tiếng Việt ạ ắ ằ ẳ ẵ ặ Đ.txt",
    "🎬 phim",
    "a \"quoted\" one",
    "",
};

}  // namespace

TEST(Utf8Arguments, ComeWholeWhateverTheAnsiCodePage) {
    testkit::TempWorkDir work("clipmill-args");
    const Report r = run_child(L"clipmill_utf8_child.exe", GIVEN, work.path() / "report.bin");
    EXPECT_EQ(r.utf8, GIVEN) << "ANSI code page " << r.acp;
    // What a narrow argv alone would have given (informative: it depends on
    // the system's code page, which is not ours to set).
    if (r.narrow != GIVEN) std::cout << "narrow argv under code page " << r.acp << ": " << r.narrow.front() << "\n";
}

TEST(Utf8Arguments, TheManifestMakesTheAnsiCodePageUtf8) {
    testkit::TempWorkDir work("clipmill-manifest");
    const Report r = run_child(L"clipmill_utf8_child_manifest.exe", GIVEN, work.path() / "report.bin");
    EXPECT_EQ(r.acp, "65001");
    EXPECT_EQ(r.narrow, GIVEN);
    EXPECT_EQ(r.utf8, GIVEN);
}
