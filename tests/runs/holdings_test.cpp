// The one owner of who holds what: profiles between sign-ins, batches and
// regenerations, the working folder's lock between programs, prompt indexes
// between the batch's queue and the regenerations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "runs/holdings.hpp"
#include "runs/work_queue.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using namespace clipmill::runs;

namespace {

struct CountingBrowser : Quittable {
    void quit() override { ++quits; }
    std::atomic<int> quits{0};
};

using Take = Holdings::ProfileTake;

}  // namespace

TEST(Holdings, ProfilesBetweenSignInsBatchesAndRegenerations) {
    Holdings h;
    auto sign_in = h.begin(Use::SignIn);
    ASSERT_TRUE(h.take_profile_for_sign_in(sign_in, "Varrow"));
    EXPECT_EQ(h.sign_ins_starting(), 1);

    // While the sign-in's browser starts, nothing else may take its profile.
    auto batch = h.begin(Use::Batch);
    Take t = h.take_profiles(batch, {"Second", "Varrow"});
    EXPECT_FALSE(t.taken);
    EXPECT_EQ(t.busy, "Varrow");
    EXPECT_FALSE(h.profile_use("Second")) << "all or none";

    // Once open, the batch takes it over and is handed the browser to quit;
    // a sign-in on another profile stays with its owner.
    auto browser = std::make_shared<CountingBrowser>();
    ASSERT_TRUE(h.keep_sign_in_browser(sign_in, browser));
    auto other_sign_in = h.begin(Use::SignIn);
    ASSERT_TRUE(h.take_profile_for_sign_in(other_sign_in, "Third"));
    ASSERT_TRUE(h.keep_sign_in_browser(other_sign_in, std::make_shared<CountingBrowser>()));
    EXPECT_EQ(h.sign_ins_starting(), 0);
    t = h.take_profiles(batch, {"Second", "Varrow"});
    ASSERT_TRUE(t.taken);
    ASSERT_EQ(t.sign_ins.size(), 1u);
    EXPECT_EQ(t.sign_ins[0].first, "Varrow");
    EXPECT_EQ(t.sign_ins[0].second, browser);
    EXPECT_EQ(h.profile_use("Varrow"), Use::Batch);
    EXPECT_EQ(h.profile_use("Third"), Use::SignIn);

    // The sign-in's end does not free what the batch took from it.
    sign_in.release();
    EXPECT_EQ(h.profile_use("Varrow"), Use::Batch);

    // A regeneration waits for the batch's profile and gets it when the batch ends.
    auto regen = h.begin(Use::Regeneration);
    EXPECT_FALSE(h.take_profiles(regen, {"Varrow"}).taken);
    auto late = h.begin(Use::SignIn);
    EXPECT_FALSE(h.take_profile_for_sign_in(late, "Varrow"));
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = h.take_profiles_waiting(regen, {"Varrow"}, [] { return false; }).taken; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    EXPECT_EQ(h.running(Use::Batch), 1);
    batch.release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(h.running(Use::Batch), 0);
    EXPECT_EQ(h.profile_use("Varrow"), Use::Regeneration);

    // A wait that is given up takes nothing.
    auto second_regen = h.begin(Use::Regeneration);
    EXPECT_FALSE(h.take_profiles_waiting(second_regen, {"Varrow"}, [] { return true; }).taken);
    regen.release();
    EXPECT_FALSE(h.profile_use("Varrow"));
}

// The folder's lock is the platform's file lock: one program's holders share
// it, a second program (here: a second owner with its own open of the lock
// file) is refused until the first lets go.
TEST(Holdings, TheWorkingFolderIsOneProgramsAtATime) {
    testkit::TempWorkDir work("holdings-folder");
    const fs::path folder = work.path();
    Holdings first;
    Holdings second;
    auto batch = first.begin(Use::Batch);
    auto regen = first.begin(Use::Regeneration);
    ASSERT_TRUE(first.take_folder(batch, folder));
    ASSERT_TRUE(first.take_folder(regen, folder)) << "the same program shares it";
    auto other = second.begin(Use::Batch);
    EXPECT_FALSE(second.take_folder(other, folder));
    EXPECT_FALSE(FileLock::try_acquire(folder_lock_path(folder)));
    batch.release();
    EXPECT_FALSE(second.take_folder(other, folder)) << "held while one holder of the program is left";
    regen.release();
    EXPECT_TRUE(second.take_folder(other, folder));
    EXPECT_EQ(folder_lock_path(folder), folder / "logs" / "clipmill.lock");
    EXPECT_EQ(folder_in_use_text(fs::path("/w")), "Thư mục /w đang được một phiên Clipmill khác dùng.");
}

TEST(Holdings, APromptInFlightIsTakenOnce) {
    Holdings h;
    auto batch = h.begin(Use::Batch);
    auto regen = h.begin(Use::Regeneration);
    h.mark_prompt(batch, 4, Holdings::PromptUse::Queued);
    EXPECT_FALSE(h.prompt_in_flight(4));
    h.mark_prompt(batch, 4, Holdings::PromptUse::InFlight);
    EXPECT_TRUE(h.prompt_in_flight(4));
    EXPECT_FALSE(h.take_prompt(regen, 4));
    EXPECT_EQ(prompt_in_flight_text(4), "Prompt4 đang được tạo; chờ xong rồi tạo lại.");
    h.release_prompt(batch, 4);
    ASSERT_TRUE(h.take_prompt(regen, 4));
    EXPECT_FALSE(h.take_prompt(h.begin(Use::Regeneration), 4)) << "a second press of the row";
    h.release_prompt(batch, 4);
    EXPECT_TRUE(h.prompt_in_flight(4)) << "only its holder ends its mark";
    regen.release();
    EXPECT_FALSE(h.prompt_in_flight(4));
}

// The batch's queue against regenerations: one of a prompt in flight is
// refused, one of a prompt waiting replaces it (the newest text wins), and
// the list's own entry of a regenerated index is never handed out.
TEST(ListWorkQueue, RegenerationsAgainstTheQueuesOwnWork) {
    testkit::TempWorkDir work("queue-regen");
    PromptList list;
    std::vector<PromptItem> items;
    for (int i = 1; i <= 5; ++i) items.push_back({i, "p" + std::to_string(i), target_path_for_index(i)});
    list.replace_all(items);
    Holdings h;
    auto batch = h.begin(Use::Batch);
    ListWorkQueue q(list, &h, &batch);
    auto regeneration = [](int idx, const std::string& text) {
        WorkItem w;
        w.item = {idx, text, target_path_for_index(idx)};
        return w;
    };

    auto first = q.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->item.index, 1);
    EXPECT_TRUE(h.prompt_in_flight(1));
    EXPECT_EQ(q.offer_regeneration(regeneration(1, "again")), WorkQueue::Offer::InFlight);

    EXPECT_EQ(q.offer_regeneration(regeneration(4, "four, first try")), WorkQueue::Offer::Queued);
    EXPECT_EQ(q.offer_regeneration(regeneration(4, "four, newest")), WorkQueue::Offer::Replaced);
    EXPECT_FALSE(h.prompt_in_flight(4));

    // Given back after its send showed no card: a regeneration replaces it too.
    auto second = q.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->item.text, "four, newest");
    EXPECT_TRUE(second->regeneration);
    auto third = q.take();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->item.index, 2);
    third->sends_without_card = 2;  // two paid sends that showed no card
    q.put_back(*third);
    EXPECT_FALSE(h.prompt_in_flight(2));
    EXPECT_EQ(q.offer_regeneration(regeneration(2, "two, edited")), WorkQueue::Offer::Replaced);

    std::vector<std::pair<int, std::string>> rest;
    int two_card_less = -1;
    while (auto w = q.take()) {
        rest.emplace_back(w->item.index, w->item.text);
        if (w->item.index == 2) two_card_less = w->sends_without_card;
    }
    EXPECT_EQ(rest, (std::vector<std::pair<int, std::string>>{{2, "two, edited"}, {3, "p3"}, {5, "p5"}}));
    // Those sends were paid: the regeneration that replaced it keeps counting them.
    EXPECT_EQ(two_card_less, 2);

    // What still waits when a batch ends is handed over, not lost.
    h.release_prompt(batch, 5);  // its video is in place
    q.put_back(*third);
    EXPECT_EQ(q.offer_regeneration(regeneration(5, "five")), WorkQueue::Offer::Queued);
    const auto pending = q.drop_pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].item.index, 5);
    EXPECT_EQ(pending[1].item.index, 2);
    EXPECT_TRUE(q.empty());
}
