// The card locator is a pure function of the prompt text; these pin the
// text side of it (the page side is exercised against Chromium).
#include <gtest/gtest.h>

#include "flow/result_cards.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {
namespace {

// The built-in description's card and prompt element.
std::string card_xpath_for_prompt(std::string_view prompt) { return flow::card_xpath_for_prompt(*builtin_page(), prompt); }

TEST(CardLocator, HasTheCardFormWithThePromptAsLiteral) {
    EXPECT_EQ(card_xpath_for_prompt("a red fox"),
              "(//div[@data-index][.//button[normalize-space()='a red fox']])[1]");
    EXPECT_EQ(card_xpath_for_prompt("fox's den"),
              "(//div[@data-index][.//button[normalize-space()=\"fox's den\"]])[1]");
}

TEST(CardLocator, XPathBlanksAtTheEndsAndInsideDoNotChangeIt) {
    const std::string base = card_xpath_for_prompt("a red fox");
    // Only the XPath blanks (space, tab, CR, LF) are stripped and collapsed,
    // as the page's normalize-space() does with the card's text.
    for (const char* variant : {"  a red fox", "a red fox \t\n", "a  red fox", "a\tred\r\nfox", " a \n red   fox "}) {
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
    // A no-break space inside is not an XPath blank, so it stays in the text.
    EXPECT_NE(card_xpath_for_prompt("a red fox"), card_xpath_for_prompt("a\xC2\xA0red fox"));
    // Nor at an end: the prompt is typed with it, so the card's text keeps it.
    EXPECT_EQ(card_xpath_for_prompt(" \xE3\x80\x80" "a red fox\xC2\xA0\t"),
              "(//div[@data-index][.//button[normalize-space()='\xE3\x80\x80" "a red fox\xC2\xA0']])[1]");
}

TEST(CardLocator, EveryCandidateOfTheDescriptionIsOneAlternative) {
    const PageDescription page = merge_site(*builtin_page(), R"J({"roles": {
        "card": ["//div[@data-index]", "//article"],
        "card_prompt": [".//button", ".//p[@class='prompt']"]}})J", "f.json");
    EXPECT_EQ(card_set_xpath(page, "a red fox"),
              "//div[@data-index][.//button[normalize-space()='a red fox']] | "
              "//div[@data-index][.//p[@class='prompt'][normalize-space()='a red fox']] | "
              "//article[.//button[normalize-space()='a red fox']] | "
              "//article[.//p[@class='prompt'][normalize-space()='a red fox']]");
    EXPECT_EQ(prompt_xpath_in_card(page, "a red fox"),
              ".//button[normalize-space()='a red fox'] | .//p[@class='prompt'][normalize-space()='a red fox']");
    EXPECT_EQ(any_card_xpath(page),
              "//div[@data-index][.//button] | //div[@data-index][.//p[@class='prompt']] | //article[.//button] | "
              "//article[.//p[@class='prompt']]");
}

}  // namespace
}  // namespace clipmill::flow
