// The card locator is a pure function of the prompt text; these pin the
// text side of it (the page side is exercised against Chromium).
#include <gtest/gtest.h>

#include "flow/control_text.hpp"
#include "flow/result_cards.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {
namespace {

// The prompt element's text as the locators read it: every Unicode space
// made plain, then normalize-space().
const std::string T = xpath_page_text();

// The built-in description's card and prompt element.
std::string card_xpath_for_prompt(std::string_view prompt) { return flow::card_xpath_for_prompt(*builtin_page(), prompt); }

TEST(CardLocator, HasTheCardFormWithThePromptAsLiteral) {
    EXPECT_EQ(card_xpath_for_prompt("a red fox"),
              "(//div[@data-index][.//button[" + T + "='a red fox']])[1]");
    EXPECT_EQ(card_xpath_for_prompt("fox's den"),
              "(//div[@data-index][.//button[" + T + "=\"fox's den\"]])[1]");
}

TEST(CardLocator, WhiteSpaceAtTheEndsAndInsideDoesNotChangeIt) {
    const std::string base = card_xpath_for_prompt("a red fox");
    // Every white space (no-break and the other Unicode spaces too) is
    // stripped and collapsed, on the prompt's side as on the page's: a page
    // may show a no-break space of the prompt as a plain one, or keep it.
    for (const char* variant : {"  a red fox", "a red fox \t\n", "a  red fox", "a\tred\r\nfox", " a \n red   fox ",
                                "a\xC2\xA0red fox", " \xE3\x80\x80" "a red fox\xC2\xA0\t", "a\xE2\x80\xAFred\xE2\x80\x83 fox"}) {
        EXPECT_EQ(card_xpath_for_prompt(variant), base) << variant;
    }
}

TEST(CardLocator, LineBreaksAreTypedAsSpacesSoTheyNameTheSameCard) {
    // U+2028 and U+2029 are no XPath blanks, but they are typed as spaces,
    // and the card shows what was typed.
    const std::string base = card_xpath_for_prompt("a red fox");
    for (const char* variant : {"a\xE2\x80\xA8red fox", "a red\xE2\x80\xA9" "fox", "a\r\nred\rfox\n"}) {
        EXPECT_EQ(card_xpath_for_prompt(variant), base) << variant;
    }
}

TEST(CardLocator, KeepsOtherCharactersApart) {
    EXPECT_NE(card_xpath_for_prompt("a red fox"), card_xpath_for_prompt("a red Fox"));
    // A zero-width space and a byte-order mark are no white space.
    EXPECT_NE(card_xpath_for_prompt("a red fox"), card_xpath_for_prompt("a\xE2\x80\x8Bred fox"));
    EXPECT_NE(card_xpath_for_prompt("a red fox"), card_xpath_for_prompt("a red fox\xEF\xBB\xBF"));
}

TEST(CardLocator, EveryCandidateOfTheDescriptionIsOneAlternative) {
    const PageDescription page = merge_site(*builtin_page(), R"J({"roles": {
        "card": ["//div[@data-index]", "//article"],
        "card_prompt": [".//button", ".//p[@class='prompt']"]}})J", "f.json");
    EXPECT_EQ(card_set_xpath(page, "a red fox"),
              "//div[@data-index][.//button[" + T + "='a red fox']] | "
              "//div[@data-index][.//p[@class='prompt'][" + T + "='a red fox']] | "
              "//article[.//button[" + T + "='a red fox']] | "
              "//article[.//p[@class='prompt'][" + T + "='a red fox']]");
    EXPECT_EQ(prompt_xpath_in_card(page, "a red fox"),
              ".//button[" + T + "='a red fox'] | .//p[@class='prompt'][" + T + "='a red fox']");
    EXPECT_EQ(any_card_xpath(page),
              "//div[@data-index][.//button] | //div[@data-index][.//p[@class='prompt']] | //article[.//button] | "
              "//article[.//p[@class='prompt']]");
}

}  // namespace
}  // namespace clipmill::flow
