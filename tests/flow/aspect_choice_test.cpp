/*
 * Checks which of two option lists aspect_options_for picks for a user's aspect choice, matching
 * in any letter case, and pins the texts of both lists in the built-in page description.
 */
#include <gtest/gtest.h>

#include "flow/settings_dialog.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {
namespace {

TEST(AspectChoice, PortraitOnlyFor916OrDocOrPortraitInAnyCase) {
    const PageDescription& page = *builtin_page();
    const auto& portrait = page.values(Role::AspectPortrait);
    const auto& landscape = page.values(Role::AspectLandscape);
    const struct {
        const char* choice;
        const std::vector<std::string>* want;
    } cases[] = {
        {"Khổ dọc (9:16)", &portrait},
        {"KHỔ DỌC", &portrait},
        {"Portrait", &portrait},
        {"pORTRAIT", &portrait},
        {"9:16", &portrait},
        {"16:9", &landscape},
        {"Khổ ngang (16:9)", &landscape},
        {"Landscape", &landscape},
        {"doc", &landscape},  // without its diacritic it is another word
    };
    // Addresses are compared, not contents: the function has to return the very list held by
    // `page`, not an equal copy.
    for (const auto& c : cases) EXPECT_EQ(&aspect_options_for(page, c.choice), c.want) << c.choice;
    // Vector equality also pins the order of the texts.
    EXPECT_EQ(portrait, (std::vector<std::string>{"Khổ dọc (9:16)", "Portrait (9:16)", "9:16"}));
    EXPECT_EQ(landscape, (std::vector<std::string>{"Khổ ngang (16:9)", "Landscape (16:9)", "16:9"}));
}

}  // namespace
}  // namespace clipmill::flow
