// The prompts a batch still has to submit, shared by the workers of every
// profile. A queue is an interface of its own so that one shared by several
// machines can stand in for the in-memory one without touching the workers.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "prompts/prompt_list.hpp"
#include "runs/holdings.hpp"

namespace clipmill::runs {

struct WorkItem {
    PromptItem item;            // copied when taken: later edits leave it alone
    std::size_t list_count = 0; // length of the list it was read from
    bool regeneration = false;  // replaces an existing video; never skipped
    int sends_without_card = 0; // submissions of it that showed no card
    // The row's outputs (from 1) this send makes; empty: all of them. A
    // failed output, or one missing after a stop, is made again alone.
    std::vector<int> outputs;
    bool output_retried = false; // an output of it failed once and is made again
};

// The outputs a send of `w` makes, in order.
std::vector<int> outputs_of(const WorkItem& w);

class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    // The next prompt, each one handed out once; no value when none is left.
    virtual std::optional<WorkItem> take() = 0;
    // A prompt taken but not submitted for good (refused, no card, its worker
    // ended): it goes first again, keeping its place ahead of later prompts.
    virtual void put_back(WorkItem w) = 0;
    // A regeneration asked for while the batch runs. One of an index in
    // flight is refused (it would pay for the prompt twice); one of an index
    // already waiting replaces that entry, so the newest text wins; else it
    // goes before every other prompt. The list's own entry of a regenerated
    // index is not handed out any more.
    enum class Offer { Queued, Replaced, InFlight };
    virtual Offer offer_regeneration(WorkItem w) = 0;
    // Takes out every entry still waiting at the front (regenerations and
    // prompts given back), for a batch that ends without them.
    virtual std::vector<WorkItem> drop_pending() = 0;
    // Prompts whose earlier send was paid and whose result must be looked
    // for before they may be sent again: take() never hands them out.
    virtual void hold_back(const std::set<int>& indexes) = 0;
    // One of them, for the account that looks for its result (marked in
    // flight); no value when it is not held back or no longer in the list.
    virtual std::optional<WorkItem> take_held(int index) = 0;
    // Those never taken, for a batch that ends without them.
    virtual std::vector<WorkItem> drop_held() = 0;
    // Whether take() would give nothing now.
    virtual bool empty() const = 0;
    // Prompts of the list not yet handed out (the front items included).
    virtual std::size_t remaining() const = 0;
};

// The in-memory queue over the shared prompt list. It reads the list by
// position at every take, so a list replaced during the run is followed from
// the same position on (a shorter list ends the submissions). With holdings,
// each prompt handed out is marked in flight under `hold` and each one given
// back queued, in the same step as the queue changes, so an offer never
// misses a prompt that is between the queue and its worker.
class ListWorkQueue : public WorkQueue {
public:
    explicit ListWorkQueue(const PromptList& list, Holdings* holdings = nullptr, const Holdings::Hold* hold = nullptr)
        : list_(list), holdings_(holdings), hold_(hold) {}
    std::optional<WorkItem> take() override;
    void put_back(WorkItem w) override;
    Offer offer_regeneration(WorkItem w) override;
    std::vector<WorkItem> drop_pending() override;
    void hold_back(const std::set<int>& indexes) override;
    std::optional<WorkItem> take_held(int index) override;
    std::vector<WorkItem> drop_held() override;
    bool empty() const override;
    std::size_t remaining() const override;
    // From now on only these indexes of the list are handed out (empty: all).
    void only(std::set<int> indexes);

private:
    void mark(int idx, Holdings::PromptUse use);

    const PromptList& list_;
    Holdings* holdings_;
    const Holdings::Hold* hold_;
    mutable std::mutex mutex_;
    std::deque<WorkItem> front_;
    std::size_t next_pos_ = 0;
    std::set<int> regenerated_;  // indexes a regeneration of this batch stands for
    std::set<int> held_;         // indexes whose paid result is looked for first
    std::set<int> only_;         // when not empty, the only indexes handed out
};

}  // namespace clipmill::runs
