// The program search with Windows' rules on a real Windows file system:
// ";" between entries (every entry carries a drive letter and its colon),
// ".exe", ".bat", ".cmd" in that order within an entry, and PATH read as
// UTF-16 so Vietnamese folder names survive.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "core/paths.hpp"
#include "core/search_path.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;

namespace {

bool is_file(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(u8path(p), ec);
}

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "@echo off\r\n"; }

class WhichWin : public ::testing::Test {
protected:
    void SetUp() override {
        a = dir("a");                    // empty
        b = dir("b");                    // tool.cmd
        c = dir("c");                    // tool.exe and tool.bat
        d = dir("d");                    // a folder named tool.exe
        viet = dir("công cụ Việt");      // ứng dụng.exe
        touch(b / "tool.cmd");
        touch(c / "tool.exe");
        touch(c / "tool.bat");
        fs::create_directories(d / "tool.exe");
        touch(viet / u8path("ứng dụng.exe"));
    }
    fs::path dir(const std::string& name) {
        const fs::path p = work.path() / u8path(name);
        fs::create_directories(p);
        return p;
    }
    static std::string joined(std::initializer_list<std::string> entries) {
        std::string s;
        for (const auto& e : entries) s += (s.empty() ? "" : ";") + e;
        return s;
    }
    testkit::TempWorkDir work{"clipmill-which"};
    fs::path a, b, c, d, viet;
};

}  // namespace

TEST_F(WhichWin, EntriesInOrderThenExtensionsInOrder) {
    struct Case {
        std::string name;
        std::string path_value;
        fs::path expected;  // empty: not found
    };
    const std::string A = u8string(a), B = u8string(b), C = u8string(c), D = u8string(d), V = u8string(viet);
    const std::vector<Case> cases = {
        {"tool", joined({A, B, C}), b / "tool.cmd"},        // the first entry that has one wins
        {"tool", joined({A, C, B}), c / "tool.exe"},        // within an entry, .exe before .bat
        {"tool", joined({D, C}), c / "tool.exe"},           // a folder is not a program
        {"tool.bat", joined({B, C}), c / "tool.bat"},       // a given extension is not added again
        {"tool", ";;" + C + "\\;", c / "tool.exe"},         // empty entries, trailing backslash
        {"tool", C + "/", c / "tool.exe"},                  // trailing forward slash
        {"ứng dụng", joined({A, V}), viet / u8path("ứng dụng.exe")},
        {"tool", joined({A, D}), {}},
        {"missing", joined({A, B, C, V}), {}},
        {"tool", "", {}},
        {u8string(c / "tool.exe"), joined({A, B}), c / "tool.exe"},  // an absolute name stays itself
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name + " in " + k.path_value);
        const auto found = which_in(k.name, k.path_value, true, is_file);
        if (k.expected.empty()) {
            EXPECT_FALSE(found) << *found;
        } else {
            ASSERT_TRUE(found);
            EXPECT_TRUE(fs::equivalent(u8path(*found), k.expected)) << *found;
        }
    }
}

// `which` reads this process's PATH as Windows holds it (UTF-16): a folder
// with Vietnamese letters must not be mangled by the ANSI code page.
TEST_F(WhichWin, WhichUsesTheProcessPathWithVietnameseEntries) {
    wintest::ScopedPath path(a.wstring() + L";" + viet.wstring() + L";" + c.wstring());
    const auto app = which("ứng dụng");
    ASSERT_TRUE(app);
    EXPECT_TRUE(fs::equivalent(u8path(*app), viet / u8path("ứng dụng.exe"))) << *app;
    const auto tool = which("tool");
    ASSERT_TRUE(tool);
    EXPECT_TRUE(fs::equivalent(u8path(*tool), c / "tool.exe")) << *tool;
    EXPECT_FALSE(which("missing"));
}

// The PATH that Windows (here wine) gives a program finds the system's own
// command interpreter.
TEST(WhichWinSystem, FindsTheCommandInterpreterOnTheRealPath) {
    const auto cmd = which("cmd");
    ASSERT_TRUE(cmd) << "PATH=" << wintest::to_utf8(_wgetenv(L"PATH") ? _wgetenv(L"PATH") : L"");
    EXPECT_TRUE(fs::is_regular_file(u8path(*cmd)));
    std::string lower = *cmd;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(lower.size() > 8 && lower.substr(lower.size() - 8) == "\\cmd.exe") << *cmd;
}
