/*
 * Checks the rules for profile names, which double as folder names under uc_profiles. The same
 * rules meet in several places: a name must pass as a folder name, must not be a Windows device
 * name, and is compared with or without case depending on the system. The system is passed in as
 * an argument, so the Windows and macOS rules are tested on whatever machine runs the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/profiles.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

TEST(Profiles, NamesThatBecomeFoldersSafely) {
    for (const char* ok : {"Varrow", "work-2", "a_b", "Z9"}) EXPECT_TRUE(valid_profile_name(ok)) << ok;
    for (const char* bad : {"", "..", "a/b", "a\\b", "with space", "tên", "a.b", "x;rm"}) {
        EXPECT_FALSE(valid_profile_name(bad)) << bad;
    }
    // Every letter here is allowed, so only the length can refuse it.
    EXPECT_FALSE(valid_profile_name(std::string(65, 'a')));
}

TEST(Profiles, ListedFromTheProfilesFolderDefaultFirst) {
    testkit::TempWorkDir work("profiles");
    EXPECT_TRUE(list_profiles().empty());
    for (const char* d : {"uc_profiles/Zed", "uc_profiles/Varrow", "uc_profiles/alpha", "uc_profiles/bad name"})
        std::filesystem::create_directories(d);
    std::ofstream("uc_profiles/afile").put('x');
    // Varrow leads, then byte order puts "Zed" before "alpha", as capitals sort before small
    // letters. "bad name" is left out for its space and "afile" for not being a folder.
    EXPECT_EQ(list_profiles(), (std::vector<std::string>{"Varrow", "Zed", "alpha"}));
    EXPECT_EQ(profile_dir_for("Zed"), std::filesystem::absolute("uc_profiles/Zed"));
}

TEST(Profiles, SplitsACommaList) {
    EXPECT_EQ(split_profile_list(" A, B,,A ,C "), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(split_profile_list("").empty());
}

TEST(Profiles, NamesWindowsKeepsForDevicesAreRefusedEverywhere) {
    // What follows the first dot does not count, nor do blanks before it: "com1 .x" is still com1.
    for (const char* device : {"con", "CON", "Nul", "aux", "prn", "com1", "COM9", "lpt1", "Lpt9", "nul.txt",
                               "con.tar.gz", "aux ", "com1 .x"}) {
        EXPECT_TRUE(is_windows_device_name(device)) << device;
    }
    for (const char* plain : {"console", "com", "com0", "com10", "lpt", "nully", "xcon", "Varrow", "prn_2"}) {
        EXPECT_FALSE(is_windows_device_name(plain)) << plain;
    }
    for (const char* device : {"con", "NUL", "Com3", "lpt7"}) EXPECT_FALSE(valid_profile_name(device)) << device;
    EXPECT_TRUE(valid_profile_name("console"));
}

TEST(Profiles, CaseCountsOnLinuxOnly) {
    const struct {
        Os os;
        bool same;
    } rules[] = {{Os::Windows, true}, {Os::MacOS, true}, {Os::Linux, false}};
    for (const auto& r : rules) {
        EXPECT_EQ(same_profile_name("Varrow", "varrow", r.os), r.same);
        EXPECT_EQ(same_profile_name("WORK-2", "work-2", r.os), r.same);
        EXPECT_TRUE(same_profile_name("Varrow", "Varrow", r.os));
        EXPECT_FALSE(same_profile_name("Varrow", "Varrow2", r.os));
        // Where case does not count, "varrow" and "SECOND" are repeats, and the first spelling
        // wins.
        const auto split = split_profile_list("Varrow, Second,varrow,SECOND", r.os);
        EXPECT_EQ(split, r.same ? std::vector<std::string>({"Varrow", "Second"})
                                : std::vector<std::string>({"Varrow", "Second", "varrow", "SECOND"}));
    }
}

TEST(Profiles, AnExistingFolderGivesItsSpellingWhereCaseDoesNotCount) {
    testkit::TempWorkDir work("profiles-case");
    std::filesystem::create_directories("uc_profiles/Second");
    EXPECT_EQ(existing_profile_spelling("second", Os::Windows), "Second");
    EXPECT_EQ(existing_profile_spelling("SECOND", Os::MacOS), "Second");
    EXPECT_EQ(existing_profile_spelling("second", Os::Linux), "second");
    // With no such folder, the name comes back as it was given.
    EXPECT_EQ(existing_profile_spelling("Third", Os::Windows), "Third");
}
