// Which card is a submission's own, given what the page shows: the rank of
// its card among the cards of its text, the page's order, and the addresses
// already seen. The page side (the scripts) runs in the batch tests against
// Chromium; these pin the decisions on pages staged as data.
#include <gtest/gtest.h>

#include "flow/card_book.hpp"
#include "flow/control_text.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {
namespace {

CardState generating() { return {}; }
CardState ready(const std::string& src) { return {true, false, src}; }
CardState failed() { return {false, true, std::nullopt}; }

NewCard arrival(int rank, int count, CardOrder order = CardOrder::Unknown) { return {rank, count, order}; }

std::vector<CardLook> look(CardBook& book, std::vector<CardClaim>& claims, const std::vector<CardState>& cards) {
    std::vector<CardClaim*> ptrs;
    for (auto& c : claims) ptrs.push_back(&c);
    return book.resolve(ptrs, {{"twin fox", cards}});
}

TEST(CardBook, TwoSubmissionsOfOneTextEachKeepTheirOwnCardInEitherOrder) {
    for (const CardOrder order : {CardOrder::OldestFirst, CardOrder::NewestFirst}) {
        SCOPED_TRACE(static_cast<int>(order));
        const bool newest_first = order == CardOrder::NewestFirst;
        CardBook book(builtin_page());
        std::vector<CardClaim> claims;
        claims.push_back(book.accept("twin fox", arrival(1, 1), {}));
        claims.push_back(book.accept("twin fox", arrival(2, 2, order), {}));
        ASSERT_EQ(book.order(), order);

        // The second submission's card is ready first.
        auto looks = look(book, claims, newest_first ? std::vector<CardState>{ready("http://h/v2"), generating()}
                                                     : std::vector<CardState>{generating(), ready("http://h/v2")});
        EXPECT_TRUE(looks[0].found);
        EXPECT_FALSE(looks[0].ready);
        EXPECT_TRUE(looks[1].ready);
        EXPECT_EQ(looks[1].src, "http://h/v2");
        EXPECT_EQ(claims[1].src, "http://h/v2");
        EXPECT_EQ(looks[1].card_xp, newest_first ? "(//div[@data-index][.//button[" + xpath_page_text() + "='twin fox']])[1]"
                                                 : "(//div[@data-index][.//button[" + xpath_page_text() + "='twin fox']])[2]");

        // A third card of the text arrives at the new end: nobody moves.
        std::vector<CardState> page = {ready("http://h/v1"), ready("http://h/v2"), generating()};
        if (newest_first) std::swap(page[0], page[2]);
        looks = look(book, claims, page);
        EXPECT_EQ(looks[0].src, "http://h/v1");
        EXPECT_EQ(looks[1].src, "http://h/v2");
    }
}

TEST(CardBook, ACardThatWasThereBeforeTheCreateIsNeverTaken) {
    // A regeneration of a row made earlier on this page, before the page has
    // shown its order: the old card is ready, the new one generating.
    CardBook book(builtin_page());
    CardsBefore before;
    before.count = 1;
    before.srcs = {"http://h/old"};
    std::vector<CardClaim> claims{book.accept("twin fox", arrival(2, 2), before)};
    auto looks = look(book, claims, {ready("http://h/old"), generating()});
    EXPECT_TRUE(looks[0].found);
    EXPECT_FALSE(looks[0].ready) << "the old video is not this submission's";
    EXPECT_FALSE(claims[0].src);
    looks = look(book, claims, {ready("http://h/old"), ready("http://h/new")});
    EXPECT_EQ(looks[0].src, "http://h/new");
}

TEST(CardBook, FailureOnAGuessIsNotTold) {
    // Order unknown, two cards of one text: the one that failed may be the
    // other submission's, so neither is failed on it.
    CardBook book(builtin_page());
    std::vector<CardClaim> claims{book.accept("twin fox", arrival(1, 1), {}),
                                  book.accept("twin fox", arrival(2, 2), {})};
    const auto looks = look(book, claims, {failed(), generating()});
    EXPECT_FALSE(looks[0].failed);
    EXPECT_FALSE(looks[1].failed);
    EXPECT_TRUE(looks[0].found && looks[1].found);
}

TEST(CardBook, AnAddressOnceSeenFollowsTheCardAndACardAwayHoldsThePlaces) {
    CardBook book(builtin_page());
    std::vector<CardClaim> claims{book.accept("twin fox", arrival(1, 1), {}),
                                  book.accept("twin fox", arrival(2, 2, CardOrder::OldestFirst), {})};
    auto looks = look(book, claims, {ready("http://h/v1"), generating()});
    ASSERT_EQ(claims[0].src, "http://h/v1");
    // The first card leaves the page for a while: the second is not taken
    // for the first, and the first is found by its address wherever it is.
    looks = look(book, claims, {generating()});
    EXPECT_FALSE(looks[0].found);
    EXPECT_FALSE(looks[1].found) << "one card away: places cannot be counted";
    looks = look(book, claims, {ready("http://h/v1"), generating()});
    EXPECT_TRUE(looks[0].ready);
    EXPECT_TRUE(looks[1].found);
    // Drawn anew in another place, it is still found by its address.
    looks = look(book, claims, {generating(), ready("http://h/v1")});
    EXPECT_TRUE(looks[0].ready);
    EXPECT_EQ(looks[0].card_xp, "(//div[@data-index][.//button[" + xpath_page_text() + "='twin fox']])[2]");
}

TEST(CardArrival, OrderFromOneArrival) {
    const std::vector<std::uint32_t> ab = {1, 2};
    const struct {
        std::vector<std::uint32_t> before, now;
        std::vector<int> unmarked;
        CardOrder want;
    } cases[] = {
        {ab, {1, 2, 3}, {2}, CardOrder::OldestFirst},
        {ab, {3, 1, 2}, {0}, CardOrder::NewestFirst},
        {ab, {3, 1, 2}, {0, 1, 2}, CardOrder::NewestFirst},  // drawn anew: the texts still tell
        {{1, 1}, {1, 1, 1}, {2}, CardOrder::OldestFirst},      // one text: the marks tell
        {{1, 1}, {1, 1, 1}, {0}, CardOrder::NewestFirst},
        {{1, 1}, {1, 1, 1}, {0, 1, 2}, CardOrder::Unknown},    // one text, drawn anew
        {{}, {1}, {0}, CardOrder::Unknown},                    // a first card
        {ab, {1, 2, 3, 4}, {2, 3}, CardOrder::Unknown},        // two new ones
        {ab, {2, 1, 3}, {2}, CardOrder::Unknown},              // reordered
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order_from_arrival(c.before, c.now, c.unmarked), c.want)
            << testing::PrintToString(c.now) << " unmarked " << testing::PrintToString(c.unmarked);
    }
}

}  // namespace
}  // namespace clipmill::flow
