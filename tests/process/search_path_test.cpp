// The program search as a pure function of PATH, the platform's rules and a
// file test; and the real search on this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/search_path.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace clipmill;

namespace {

// One row of the table: the inputs of a search, the files that are pretended to exist, and the
// outcome. An empty optional in `expected` means that nothing is found.
struct Case {
    const char* what;
    std::string name;
    std::string path_value;
    bool windows;
    std::set<std::string> files;
    std::optional<std::string> expected;
    std::vector<std::string> tested;  // every candidate, in order, when not empty
};

}  // namespace

TEST(WhichIn, Table) {
    // The platform is an argument, so the Windows rows run on any machine. In the case-exact row,
    // "FFMPEG.EXE" does not count as having an extension, so all three are appended and the plain
    // name is never tested, although that file exists.
    const std::vector<Case> cases = {
        {"posix: first entry that holds the file", "ffmpeg", "/a:/b:/c", false, {"/b/ffmpeg", "/c/ffmpeg"},
         "/b/ffmpeg", {"/a/ffmpeg", "/b/ffmpeg"}},
        {"posix: nothing found tests every entry", "ffmpeg", "/a:/b", false, {}, std::nullopt,
         {"/a/ffmpeg", "/b/ffmpeg"}},
        {"posix: no extension is added", "ffmpeg", "/a", false, {"/a/ffmpeg.exe"}, std::nullopt, {"/a/ffmpeg"}},
        {"posix: empty entry joins to the bare name", "ffmpeg", "/a::/b", false, {"ffmpeg", "/b/ffmpeg"},
         "ffmpeg", {"/a/ffmpeg", "ffmpeg"}},
        {"posix: empty PATH looks in the working folder", "ffmpeg", "", false, {"ffmpeg"}, "ffmpeg",
         {"ffmpeg"}},
        {"posix: trailing separator of an entry is not doubled", "ffmpeg", "/a/", false, {"/a/ffmpeg"},
         "/a/ffmpeg", {}},
        {"posix: absolute name stays itself", "/opt/x/ffmpeg", "/a:/b", false, {"/opt/x/ffmpeg"},
         "/opt/x/ffmpeg", {"/opt/x/ffmpeg"}},
        {"posix: ';' is no separator", "ffmpeg", "/a;/b", false, {"/b/ffmpeg"}, std::nullopt,
         {"/a;/b/ffmpeg"}},
        {"windows: extensions in order .exe .bat .cmd", "tool", "C:\\a;C:\\b", true,
         {"C:\\a\\tool.cmd", "C:\\a\\tool.bat"}, "C:\\a\\tool.bat", {"C:\\a\\tool.exe", "C:\\a\\tool.bat"}},
        {"windows: entry order beats extension order", "tool", "C:\\a;C:\\b", true,
         {"C:\\a\\tool.cmd", "C:\\b\\tool.exe"}, "C:\\a\\tool.cmd", {}},
        {"windows: a name with its extension is tested as it is", "ffmpeg.exe", "C:\\bin", true,
         {"C:\\bin\\ffmpeg.exe"}, "C:\\bin\\ffmpeg.exe", {}},
        {"windows: extension match is case exact", "FFMPEG.EXE", "C:\\bin", true, {"C:\\bin\\FFMPEG.EXE"},
         std::nullopt, {"C:\\bin\\FFMPEG.EXE.exe", "C:\\bin\\FFMPEG.EXE.bat", "C:\\bin\\FFMPEG.EXE.cmd"}},
        {"windows: ':' is no separator", "ffmpeg", "C:\\a:C:\\b", true, {"C:\\b\\ffmpeg.exe"}, std::nullopt,
         {}},
        {"windows: empty entry joins to the bare name", "ffmpeg", ";C:\\b", true, {"ffmpeg.bat"},
         "ffmpeg.bat", {"ffmpeg.exe", "ffmpeg.bat"}},
        {"windows: forward slash ends an entry too", "ffmpeg", "C:/tools/", true, {"C:/tools/ffmpeg.exe"},
         "C:/tools/ffmpeg.exe", {}},
        {"windows: absolute name with a drive stays itself", "D:\\x\\ffmpeg.exe", "C:\\a", true,
         {"D:\\x\\ffmpeg.exe"}, "D:\\x\\ffmpeg.exe", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tested;
        // Answers from the row's set instead of the disk and records each candidate first. The
        // record shows both the order and where the search stops: with files in /b and /c, the
        // first row tests /a and /b but never /c.
        const auto got = which_in(c.name, c.path_value, c.windows, [&](const std::string& p) {
            tested.push_back(p);
            return c.files.count(p) > 0;
        });
        EXPECT_EQ(got, c.expected) << c.what;
        // An empty list means that the row leaves the order unchecked, not that no candidate was
        // tested.
        if (!c.tested.empty()) {
            EXPECT_EQ(tested, c.tested) << c.what;
        }
    }
}

TEST(Which, FindsRegularFilesOnTheRealPath) {
    testkit::TempWorkDir dir("which");
    const fs::path bin1 = dir.path() / "bin one";
    const fs::path bin2 = dir.path() / "bin2";
    // This folder comes first in PATH, so a test for mere existence would wrongly stop here.
    fs::create_directories(bin1 / "tool");  // a folder of that name is no match
    fs::create_directories(bin2);
    // The file gets no execute permission, so the match rests on its being a regular file.
    std::ofstream(bin2 / "tool") << "#!/bin/sh\n";

    const char* old = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    ::setenv("PATH", (bin1.string() + ":" + bin2.string()).c_str(), 1);
    // Results are collected first and checked only after PATH is restored, so a failed check
    // cannot leave the altered value to later tests.
    const auto found = which("tool");
    const auto missing = which("clipmill-not-there");
    ::setenv("PATH", "", 1);
    const auto none_on_empty = which("tool");
    ::unsetenv("PATH");
    // Unset differs from empty: getenv returns null here, not "".
    const auto none_unset = which("tool");
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(found, (bin2 / "tool").string());
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(none_on_empty, std::nullopt);  // the working folder has no "tool" file
    EXPECT_EQ(none_unset, std::nullopt);
}
