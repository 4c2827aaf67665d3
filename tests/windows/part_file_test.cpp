// The partial file of a download on Windows: written through the Win32 API,
// flushed before it is closed, and its errors carried as Win32 codes that
// are never mistaken for the C runtime's errno values of the same number.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/paths.hpp"
#include "media/part_file.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::error_code open_error(const fs::path& p) {
    try {
        media::PartFile f(p);
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

}  // namespace

TEST(PartFileWin, WrittenFlushedAndClosed) {
    testkit::TempWorkDir work("clipmill-part");
    const fs::path part = work.path() / u8path("Tải về") / u8path("Prompt1.mp4.part");
    fs::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << "a longer file from an earlier try";
    media::PartFile f(part);
    f.write("new ", 4);
    f.write("bytes", 5);
    f.commit();
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(read_file(part), "new bytes");
}

// Real refusals carry the system's own Win32 code: access denied (here a
// folder in the file's place answers so) is judged as a medium that takes
// nothing; a file another program holds is a sharing violation, this file
// only.
TEST(PartFileWin, RefusalsCarryWin32CodesAndAreJudgedByThem) {
    testkit::TempWorkDir work("clipmill-part");
    const fs::path folder = work.path() / "Prompt1.mp4.part";
    fs::create_directories(folder);
    const std::error_code denied = open_error(folder);
    EXPECT_EQ(denied, std::error_code(ERROR_ACCESS_DENIED, std::system_category())) << denied.message();
    EXPECT_TRUE(media::storage_exhausted(denied));

    const fs::path held = work.path() / "Prompt2.mp4.part";
    std::ofstream(held) << "x";
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::error_code sharing = open_error(held);
    CloseHandle(h);
    EXPECT_EQ(sharing, std::error_code(ERROR_SHARING_VIOLATION, std::system_category())) << sharing.message();
    EXPECT_FALSE(media::storage_exhausted(sharing));
}

// Win32 codes and errno values share numbers: each is judged in its own kind.
TEST(PartFileWin, AWin32CodeIsNeverReadAsAnErrnoOfTheSameNumber) {
    const auto sys = [](int v) { return std::error_code(v, std::system_category()); };
    const auto crt = [](int v) { return std::error_code(v, std::generic_category()); };
    const struct {
        const char* name;
        std::error_code code;
        bool exhausted;
    } cases[] = {
        {"ERROR_DISK_FULL", sys(ERROR_DISK_FULL), true},
        {"ERROR_HANDLE_DISK_FULL", sys(ERROR_HANDLE_DISK_FULL), true},
        {"ERROR_WRITE_PROTECT", sys(ERROR_WRITE_PROTECT), true},
        {"ERROR_ACCESS_DENIED", sys(ERROR_ACCESS_DENIED), true},
        {"ENOSPC", crt(ENOSPC), true},
        {"EROFS", crt(EROFS), true},
        {"EACCES", crt(EACCES), true},
        {"ERROR_INVALID_DATA, the number of EACCES", sys(ERROR_INVALID_DATA), false},
        {"ERROR_OUT_OF_PAPER, the number of ENOSPC", sys(ERROR_OUT_OF_PAPER), false},
        {"ERROR_READ_FAULT, the number of EROFS", sys(ERROR_READ_FAULT), false},
        {"ERROR_SHARING_VIOLATION", sys(ERROR_SHARING_VIOLATION), false},
        {"errno 112, the number of ERROR_DISK_FULL", crt(112), false},
        {"errno 39 (ENOLCK), the number of ERROR_HANDLE_DISK_FULL", crt(39), false},
        {"ENODEV, the number of ERROR_WRITE_PROTECT", crt(ENODEV), false},
        {"errno 5 (EIO), the number of ERROR_ACCESS_DENIED", crt(EIO), false},
    };
    for (const auto& c : cases) EXPECT_EQ(media::storage_exhausted(c.code), c.exhausted) << c.name;
}
