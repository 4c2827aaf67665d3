// The prompts whose Create was pressed and whose video is not kept yet, on
// the disk before each press: a run that dies between Create and its video
// (a closed window, Ctrl+C, a killed process, a power cut) leaves for the
// next run in the folder which account paid for which prompt, in which
// project and when, so that run looks for that result instead of paying
// for the prompt again. One file a prompt, logs/paid/Prompt<i>.json,
// written whole and synced before it takes its name.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "prompts/prompt_list.hpp"
#include "runs/holdings.hpp"

namespace clipmill::runs {

struct PaidSend {
    int index = 0;
    std::string prompt;
    std::string who;          // the account (profile) that pressed Create
    std::string project;      // the project's address, as the browser showed it before the press
    std::string page;         // the page kind
    std::string pressed_at;   // ISO-8601, local time
    // What the page showed of the prompt's results before the press: on a
    // page whose results carry ids, those ids; on one without, how many.
    int results_before = 0;
    std::vector<std::string> ids_before;
    // The row's outputs (from 1) the send made, in the order of its
    // results; empty: the one video of a row of one.
    std::vector<int> outputs;
};

class PaidSends {
public:
    explicit PaidSends(std::filesystem::path folder);
    // Written and on the disk before it returns. Throws std::system_error
    // when it cannot be: Create is then not pressed.
    void pressing(const PaidSend& s);
    // The prompt's send is settled: its video is kept, or the page said the
    // send was refused or its generation was not charged.
    void settled(int index);
    // Every open entry, by index; unreadable files are skipped.
    std::vector<PaidSend> open() const;
    std::optional<PaidSend> find(int index) const;

private:
    std::filesystem::path path_of(int index) const;
    std::filesystem::path folder_;
};

// logs/paid under the working folder.
std::filesystem::path paid_sends_folder();

// Paid generations of this program still under way: open entries whose
// prompt is in flight now (an entry an earlier run left, not followed now,
// is not one).
int paid_in_flight(const Holdings& holdings);
// Open entries of the list's own prompts (same index, same text): what the
// next run in the folder will look for.
int paid_unfetched(const PromptList& list);

}  // namespace clipmill::runs
