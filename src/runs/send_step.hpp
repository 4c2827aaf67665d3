// The moment a run pays: one prompt sent to Flow's page. The batch and the
// regeneration both send through here, and nothing else in the program
// presses Create. In order: the settings made and read back (a browser's
// first send), the prompt typed and read back, the page's price checked
// against the description's table and the account's budget, the send
// written down as pressed (on the disk, before the press), Create pressed
// once, and the page watched for the send's own result or a refusal.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "flow/card_arrival.hpp"
#include "flow/page_description.hpp"
#include "flow/page_interactions.hpp"
#include "flow/picture_slots.hpp"
#include "runs/paid_sends.hpp"
#include "runs/refusal.hpp"
#include "runs/run_timings.hpp"

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

// What one account may still spend in a run, and what it has spent: every
// press that Flow did not refuse counts at its price until its generation
// fails (a failed generation is not charged).
class AccountBudget {
public:
    explicit AccountBudget(std::optional<long long> cap = std::nullopt) : cap_(cap) {}
    const std::optional<long long>& cap() const { return cap_; }
    long long spent() const { return spent_; }
    void charge(long long credits) { spent_ += credits; }
    void refund(long long credits) { spent_ -= credits; }
    // The page showed a price below the table's once: said once per account.
    bool first_lower_price() { return !told_lower_price_ && (told_lower_price_ = true); }

private:
    std::optional<long long> cap_;
    long long spent_ = 0;
    bool told_lower_price_ = false;
};

// One account's browser on the page it reached.
struct SendPage {
    webdriver::Browser& driver;
    std::shared_ptr<const flow::PageDescription> page;
    flow::PageInteractions interactions;
    LogSink& log;
    std::string who;
    const RunTimings& timings;
    PaidSends& paid;
    // Set when any account of the run met a block: no account presses
    // Create from then on.
    const std::atomic<bool>* stop_all = nullptr;
};

struct SendAsk {
    int index = 0;
    std::string prompt;
    bool new_project = false;    // a browser's first send: a project of its own
    bool make_settings = false;  // the settings made and read back before typing
    bool say_settings = true;    // logs that they were (a browser's first send)
    flow::SendSettings settings;
    std::vector<int> outputs;    // the row's outputs this send makes (written down with the press)
    // The pictures the composer must hold at the press (none for a text
    // row: what the last row left there is removed). On a page that takes
    // no pictures the step is skipped.
    std::vector<flow::SlotPicture> pictures;
    // Set once the settings step is over (made and read back, or not
    // asked for), so a caller knows what the page holds even when a later
    // step throws.
    bool* settings_done = nullptr;
};

struct SendOutcome {
    enum class Kind {
        Claimed,   // Create pressed; the send's own result is on the page
        Refused,   // Create pressed; Flow refused it (nothing paid)
        NoResult,  // Create pressed (or not, see `pressed`); nothing came in time
        Withheld,  // Create not pressed: a check said no (see `withheld`)
    } kind = Kind::NoResult;
    bool pressed = false;
    flow::NewCard card;
    flow::CardsBefore before;
    RefusalKind refusal = RefusalKind::None;
    std::string notice;
    std::optional<long long> price;           // what the send costs (page or table)
    std::optional<long long> balance_before;  // the balance the page showed before it
    std::string project;                      // the project's address at the press
    // Why Create was kept unpressed ("setting", "row_setting", "row_picture",
    // "price", "budget", "blocked", "record"), and the line that says so.
    std::string withheld;
    std::string line;
};

// The line that refuses a budget that cannot be kept on this page (no price
// for the model the run uses), or no value when it can be (or there is no
// budget). A run that has a budget says it before any send.
std::optional<std::string> budget_unchecked_line(const flow::PageDescription& page,
                                                 const flow::SendSettings& settings,
                                                 const std::optional<long long>& cap);

// Sends one prompt. Browser errors of a gone browser pass (CreatePressLost
// when the browser went during the press itself); an error of typing or
// finding the page's controls passes before Create is pressed.
SendOutcome send_prompt(SendPage& at, AccountBudget& budget, const SendAsk& ask);

}  // namespace clipmill::runs
