// The card locator is a pure function of the prompt text; these pin the
// text side of it (the page side is exercised against Chromium).
#include <gtest/gtest.h>

#include "flow/result_cards.hpp"

namespace clipmill::flow {
namespace {

TEST(CardLocator, HasTheCardFormWithThePromptAsLiteral) {
    EXPECT_EQ(card_xpath_for_prompt("a red fox"),
              "(//div[@data-index and .//button[normalize-space()='a red fox']])[1]");
    EXPECT_EQ(card_xpath_for_prompt("fox's den"),
              "(//div[@data-index and .//button[normalize-space()=\"fox's den\"]])[1]");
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
              "(//div[@data-index and .//button[normalize-space()='\xE3\x80\x80" "a red fox\xC2\xA0']])[1]");
}

}  // namespace
}  // namespace clipmill::flow
