// Moving a finished download over its target on Windows, where a file that
// another program holds open cannot simply be replaced.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/paths.hpp"
#include "media/replace_file.hpp"
#include "support/temp_dir.hpp"
#include "win_support.hpp"

using namespace clipmill;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// What Windows itself says about an error number (without the closing full
// stop, which runtimes drop).
std::string system_description(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string s = n ? wintest::to_utf8(std::wstring(buf, n)) : std::string();
    if (buf) LocalFree(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

class ReplaceWin : public ::testing::Test {
protected:
    void SetUp() override {
        folder = work.path() / u8path("Tải xuống");
        fs::create_directories(folder);
        target = folder / u8path("Prompt3.mp4");
        part = folder / u8path("Prompt3.mp4.part");
    }
    testkit::TempWorkDir work{"clipmill-replace"};
    fs::path folder, target, part;
};

}  // namespace

TEST_F(ReplaceWin, AnExistingTargetIsReplacedAndThePartialFileIsGone) {
    write_file(target, "old video");
    write_file(part, "new video");
    media::replace_file(part, target);
    EXPECT_EQ(read_file(target), "new video");
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(ReplaceWin, AMissingTargetIsCreated) {
    write_file(part, "first video");
    media::replace_file(part, target);
    EXPECT_EQ(read_file(target), "first video");
    EXPECT_FALSE(fs::exists(part));
}

// A player that opened the video without sharing it: the replace fails, the
// old file stays whole, and the error reads as Windows describes it.
TEST_F(ReplaceWin, ALockedTargetIsLeftAsItWasAndTheErrorIsDescribed) {
    write_file(target, "old video");
    write_file(part, "new video");
    HANDLE lock = CreateFileW(target.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    try {
        media::replace_file(part, target);
        ADD_FAILURE() << "a locked target was replaced";
    } catch (const std::system_error& e) {
        const std::string described = system_description(static_cast<DWORD>(e.code().value()));
        ASSERT_FALSE(described.empty());
        EXPECT_NE(std::string(e.what()).find(described), std::string::npos)
            << "what(): " << e.what() << "\nWindows says: " << described;
    }
    CloseHandle(lock);
    EXPECT_EQ(read_file(target), "old video");
    EXPECT_EQ(read_file(part), "new video");
}

namespace {

// Holds a file the way a player that opened it without sharing does, until
// released or destroyed.
class HeldFile {
public:
    explicit HeldFile(const fs::path& p)
        : h_(CreateFileW(p.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { release(); }
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

}  // namespace

// A player closed while the download waits: the new video takes its place.
TEST_F(ReplaceWin, AHeldTargetIsTriedAgainUntilThePlayerLetsGo) {
    write_file(target, "old video");
    write_file(part, "new video");
    HeldFile player(target);
    ASSERT_TRUE(player.held());
    std::thread closer([&] {
        Sleep(600);
        player.release();
    });
    const auto placed = media::replace_or_keep_aside(part, target, std::chrono::seconds(20));
    closer.join();
    EXPECT_TRUE(placed.at_target()) << placed.error;
    EXPECT_EQ(read_file(target), "new video");
    EXPECT_FALSE(fs::exists(part));
}

// A player that stays open past the patience: the paid video is kept beside
// the old one, never thrown away, and the error says why.
TEST_F(ReplaceWin, ATargetHeldPastThePatienceKeepsTheNewVideoBesideIt) {
    write_file(target, "old video");
    write_file(part, "new video");
    HeldFile player(target);
    ASSERT_TRUE(player.held());
    const auto t0 = GetTickCount64();
    const auto placed = media::replace_or_keep_aside(part, target, std::chrono::milliseconds(800));
    EXPECT_GE(GetTickCount64() - t0, 800u);
    EXPECT_FALSE(placed.at_target());
    EXPECT_EQ(placed.path, folder / u8path("Prompt3.new.mp4"));
    EXPECT_NE(placed.error.find("Prompt3.mp4"), std::string::npos) << placed.error;
    EXPECT_EQ(read_file(placed.path), "new video");
    EXPECT_FALSE(fs::exists(part));
    player.release();
    EXPECT_EQ(read_file(target), "old video");
}
