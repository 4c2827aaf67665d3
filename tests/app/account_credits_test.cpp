// The account list's credits: the last balance and what this window's
// batches spent, told by the run engines from their own threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <QListWidget>

#include "app/account_list.hpp"
#include "app/window_run_host.hpp"
#include "app_test_support.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

std::string row_text(const app::UCLoginApp& a, const std::string& name) {
    QListWidget* list = a.accounts->widget();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString().toStdString() == name)
            return list->item(i)->text().toStdString();
    }
    return "<no row>";
}

// Runs `fn` on a thread of its own, as a batch's worker would call the host.
template <class F>
void from_worker(F fn) {
    std::thread(fn).join();
}

}  // namespace

TEST(AccountCredits, SpentAddsUpOverTheWindowsBatches) {
    AppFixture f;
    auto& a = *f.app;
    a.accounts->add("Kestrel");
    app::WindowRunHost host(a);
    EXPECT_EQ(row_text(a, "Varrow"), "Varrow");

    host.run_started(4, false);
    from_worker([&] {
        host.account_balance("Varrow", 980);
        // Every change of the batch's running total, in order: the last one stays.
        for (long long spent = 20; spent <= 400; spent += 20) host.credits_spent("Varrow", spent);
        // A failed generation is given back.
        host.credits_spent("Varrow", 380);
    });
    ASSERT_TRUE(wait_until([&] { return row_text(a, "Varrow") == "Varrow — 980 credit · đã dùng 380"; }))
        << row_text(a, "Varrow");
    // No price seen on this account: nothing beside its name.
    EXPECT_EQ(row_text(a, "Kestrel"), "Kestrel");

    // A regeneration of its own is no batch: the running batch's count goes on.
    host.run_started(1, true);
    from_worker([&] { host.credits_spent("Varrow", 390); });
    ASSERT_TRUE(wait_until([&] { return row_text(a, "Varrow") == "Varrow — 980 credit · đã dùng 390"; }))
        << row_text(a, "Varrow");

    // The next batch counts from 0 again; the window adds what came before.
    host.run_started(4, false);
    from_worker([&] {
        host.credits_spent("Kestrel", 25);
        host.account_balance("Varrow", 590);
        host.credits_spent("Varrow", 30);
    });
    ASSERT_TRUE(wait_until([&] { return row_text(a, "Varrow") == "Varrow — 590 credit · đã dùng 420"; }))
        << row_text(a, "Varrow");
    EXPECT_EQ(row_text(a, "Kestrel"), "Kestrel — đã dùng 25");

    // A third batch in which Varrow sends nothing keeps its total.
    host.run_started(2, false);
    from_worker([&] { host.credits_spent("Kestrel", 10); });
    ASSERT_TRUE(wait_until([&] { return row_text(a, "Kestrel") == "Kestrel — đã dùng 35"; })) << row_text(a, "Kestrel");
    EXPECT_EQ(row_text(a, "Varrow"), "Varrow — 590 credit · đã dùng 420");

    // The list read again from the folders keeps both figures, and the name.
    a.accounts->refresh();
    EXPECT_EQ(row_text(a, "Varrow"), "Varrow — 590 credit · đã dùng 420");
    EXPECT_EQ(a.accounts->selected(), "Kestrel");
}
