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
    EXPECT_FALSE(valid_profile_name(std::string(65, 'a')));
}

TEST(Profiles, ListedFromTheProfilesFolderDefaultFirst) {
    testkit::TempWorkDir work("profiles");
    EXPECT_TRUE(list_profiles().empty());
    for (const char* d : {"uc_profiles/Zed", "uc_profiles/Varrow", "uc_profiles/alpha", "uc_profiles/bad name"})
        std::filesystem::create_directories(d);
    std::ofstream("uc_profiles/afile").put('x');
    EXPECT_EQ(list_profiles(), (std::vector<std::string>{"Varrow", "Zed", "alpha"}));
    EXPECT_EQ(profile_dir_for("Zed"), std::filesystem::absolute("uc_profiles/Zed"));
}

TEST(Profiles, SplitsACommaList) {
    EXPECT_EQ(split_profile_list(" A, B,,A ,C "), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(split_profile_list("").empty());
}
