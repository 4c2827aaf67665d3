// Vietnamese names on a Windows file system: UTF-8 text must reach the
// system as the same UTF-16 name (not through the ANSI code page), and come
// back unchanged when folders are listed.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/prompt_item.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;
using wintest::to_utf8;
using wintest::to_wide;

namespace {

// Asks Windows itself, not std::filesystem, whether `name` is in `dir`.
bool listed_by_windows(const fs::path& dir, const std::string& name_utf8) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = dir.wstring() + L"\\" + to_wide(name_utf8);
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return to_utf8(found.cFileName) == name_utf8;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FilesWin, VietnameseNamesReachTheFileSystemAndComeBackFromListings) {
    testkit::TempWorkDir work("clipmill-files");
    // Precomposed and decomposed forms of one word are different names to
    // Windows, which never normalises: both must survive side by side.
    const std::vector<std::string> names = {
        "Thư mục Việt",
        "Prompt tiếng Việt ạ ắ ằ ẳ ẵ ặ ố ồ ổ ỗ ộ ừ ữ ự Đ.txt",
        "Vi\xE1\xBB\x87t",             // "Việt", precomposed U+1EC7
        "Vie\xCC\xA3\xCC\x82t",        // "Việt", e + U+0323 + U+0302
        "nbsp\xC2\xA0y kho\xE1\xBA\xA3ng\xE3\x80\x80trắng",
        "🎬 phim.mp4",
    };
    const fs::path root = work.path() / u8path("Gốc ngữ liệu");
    ensure_dir(root);
    for (const auto& name : names) {
        std::ofstream(root / u8path(name), std::ios::binary) << "nội dung " << name;
    }

    std::set<std::string> listed;
    for (const auto& entry : fs::directory_iterator(root)) listed.insert(u8string(entry.path().filename()));
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(listed_by_windows(root, name));
        EXPECT_EQ(read_file(root / u8path(name)), "nội dung " + name);
        EXPECT_EQ(u8string(u8path(name)), name);
    }
    EXPECT_TRUE(listed_by_windows(work.path(), "Gốc ngữ liệu"));
}

TEST(FilesWin, EnsureDirMakesVietnameseParentsAndRefusesAFileInTheWay) {
    testkit::TempWorkDir work("clipmill-files");
    const fs::path deep = work.path() / u8path("Tải xuống") / u8path("Dự án mới") / u8path("Đầu ra");
    ensure_dir(deep);
    EXPECT_TRUE(listed_by_windows(work.path() / u8path("Tải xuống") / u8path("Dự án mới"), "Đầu ra"));
    EXPECT_NO_THROW(ensure_dir(deep));
    std::ofstream(deep / u8path("tệp"), std::ios::binary) << "x";
    EXPECT_THROW(ensure_dir(deep / u8path("tệp")), fs::filesystem_error);
    EXPECT_THROW(ensure_dir(deep / u8path("tệp") / "con"), fs::filesystem_error);
}

// The program's folders under a working folder with Vietnamese letters and
// blanks: the video path it computes must name a file we can make and find.
TEST(FilesWin, ProgramFoldersUnderAVietnameseWorkingFolder) {
    testkit::TempWorkDir work("clipmill-files");
    const fs::path cwd = work.path() / u8path("Thư mục làm việc");
    ensure_dir(cwd);
    fs::current_path(cwd);
    init_program_folders();
    ensure_dir(DOWNLOADS_DIR());
    const std::string target = target_path_for_index(7);
    EXPECT_TRUE(text::contains(target, "Thư mục làm việc")) << target;
    std::ofstream(u8path(target), std::ios::binary) << "video";
    EXPECT_TRUE(listed_by_windows(cwd / "Downloads", "Prompt7.mp4"));
    EXPECT_TRUE(fs::equivalent(u8path(target), cwd / "Downloads" / "Prompt7.mp4"));
    fs::current_path(work.path());
}

// Prompt files from Windows editors: CR LF line ends, a Vietnamese file name,
// and blank lines made of the white space that Windows text carries
// (no-break and ideographic spaces).
TEST(FilesWin, PromptFileWithVietnameseNameAndCrLfLines) {
    testkit::TempWorkDir work("clipmill-files");
    const fs::path file = work.path() / u8path("danh sách lời nhắc.txt");
    std::ofstream(file, std::ios::binary) << "Cảnh 1: bình minh trên sông\r\n"
                                             "\r\n"
                                             "\xC2\xA0\xE3\x80\x80\t\r\n"
                                             "  Cảnh 2: phố cổ Hội An  \r\n"
                                             "Cảnh 3: không có dòng cuối";
    const auto items = load_prompt_file(file);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Cảnh 1: bình minh trên sông");
    EXPECT_EQ(items[1].text, "  Cảnh 2: phố cổ Hội An  ");
    EXPECT_EQ(text::trim(items[1].text), "Cảnh 2: phố cổ Hội An");
    EXPECT_EQ(items[2].text, "Cảnh 3: không có dòng cuối");
    EXPECT_EQ(items[2].index, 3);
    EXPECT_EQ(u8path(items[2].target).filename(), "Prompt3.mp4");
}
