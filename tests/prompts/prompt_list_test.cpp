/*
 * Checks a list of prompts that one thread replaces whole while another reads it: lookups, edits
 * of a single text, and that a read pairs an item with the count of the same list. read() and
 * slice() count positions from 0, while at() and set_text() take the item's own index, which
 * starts at 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "prompts/prompt_list.hpp"

using namespace clipmill;

namespace {
std::vector<PromptItem> make_list(int n, const std::string& tag) {
    std::vector<PromptItem> v;
    for (int i = 1; i <= n; ++i) v.push_back({i, tag + std::to_string(i), "t" + std::to_string(i)});
    return v;
}
}  // namespace

TEST(PromptList, ReadsByPositionAndEditsOneText) {
    PromptList list;
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.read(0).item);
    list.replace_all(make_list(3, "p"));
    EXPECT_EQ(list.read(2).item->text, "p3");
    EXPECT_EQ(list.read(2).count, 3u);
    EXPECT_FALSE(list.read(3).item);
    EXPECT_TRUE(list.set_text(2, "edited"));
    EXPECT_EQ(list.at(2)->text, "edited");
    EXPECT_EQ(list.at(2)->index, 2);
    EXPECT_FALSE(list.set_text(4, "gone"));
    EXPECT_FALSE(list.at(0));
    EXPECT_EQ(list.slice(1, 10).size(), 2u);
}

// A reader never sees a length from one list with an item from another.
TEST(PromptList, SwapsAreAtomicToReaders) {
    PromptList list;
    list.replace_all(make_list(10, "a"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Odd k installs ten "a" items and even k twenty "b" items. Both lists have a position 5,
        // so the tag found there tells which count must come with it.
        for (int k = 0; k < 2000; ++k) list.replace_all(make_list(k % 2 ? 10 : 20, k % 2 ? "a" : "b"));
        stop = true;
    });
    int mismatches = 0;
    while (!stop) {
        const auto r = list.read(5);
        ASSERT_TRUE(r.item);
        const char tag = r.item->text[0];
        if ((tag == 'a' && r.count != 10) || (tag == 'b' && r.count != 20)) ++mismatches;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
}
