/*
 * Checks how folders are made, where the program's own folders lie, how Vietnamese names pass
 * through paths, and how resource paths are joined. Most expected folders are built from the
 * current working directory, so these tests run with a temporary work folder in place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.hpp"
#include "prompts/prompt_item.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

TEST(EnsureDir, MakesParentsAcceptsExistingAndRefusesAFileInTheWay) {
    testkit::TempWorkDir work;
    ensure_dir(work.path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(work.path() / "a" / "b" / "c"));
    EXPECT_NO_THROW(ensure_dir(work.path() / "a" / "b"));
    std::ofstream(work.path() / "file") << "x";
    EXPECT_THROW(ensure_dir(work.path() / "file"), fs::filesystem_error);
    // Here the file stands where a parent folder is needed, which must fail just like a file at
    // the end of the path.
    EXPECT_THROW(ensure_dir(work.path() / "file" / "sub"), fs::filesystem_error);
}

TEST(Folders, ComputedFromTheWorkingDirectory) {
    testkit::TempWorkDir work;
    EXPECT_EQ(DOWNLOADS_DIR(), fs::current_path() / "Downloads");
    EXPECT_EQ(ARTIFACTS_DIR(), fs::current_path() / "artifacts");
    EXPECT_EQ(profile_dir(), fs::current_path() / "uc_profiles" / "Varrow");
    EXPECT_EQ(u8path(target_path_for_index(7)), DOWNLOADS_DIR() / "Prompt7.mp4");
    EXPECT_EQ(u8path(target_path_for_index(12, ".mp4")).filename(), "Prompt12.mp4");
    EXPECT_TRUE(u8path(target_path_for_index(1)).is_absolute());
}

TEST(Paths, Utf8RoundTripWithVietnameseNames) {
    testkit::TempWorkDir work;
    const std::string name = "Thư mục Việt ạ";
    ensure_dir(u8path(name));
    EXPECT_TRUE(fs::is_directory(u8path(name)));
    EXPECT_EQ(u8string(u8path(name)), name);
}

TEST(ResourcePath, JoinsWithoutTestingExistence) {
    set_resource_dir("/opt/clipmill");
    EXPECT_EQ(resource_path("icon.ico"), fs::path("/opt/clipmill/icon.ico"));
    EXPECT_EQ(resource_path("bin/ffmpeg.exe"), fs::path("/opt/clipmill/bin/ffmpeg.exe"));
    // The resource folder outlives a test, so it is pointed back at the executable's folder for
    // whatever runs next in this process.
    set_resource_dir(executable_dir());
    EXPECT_FALSE(resource_dir().empty());
}
