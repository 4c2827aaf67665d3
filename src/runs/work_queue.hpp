// The prompts a batch still has to submit, shared by the workers of every
// profile. A queue is an interface of its own so that one shared by several
// machines can stand in for the in-memory one without touching the workers.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "prompts/prompt_list.hpp"

namespace clipmill::runs {

struct WorkItem {
    PromptItem item;            // copied when taken: later edits leave it alone
    std::size_t list_count = 0; // length of the list it was read from
    bool regeneration = false;  // replaces an existing video; never skipped
    int sends_without_card = 0; // submissions of it that showed no card
};

class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    // The next prompt, each one handed out once; no value when none is left.
    virtual std::optional<WorkItem> take() = 0;
    // A prompt taken but not submitted for good (refused, no card, its worker
    // ended): it goes first again, keeping its place ahead of later prompts.
    virtual void put_back(WorkItem w) = 0;
    // A regeneration asked for while the batch runs: before every other prompt.
    virtual void push_regeneration(WorkItem w) = 0;
    // Whether take() would give nothing now.
    virtual bool empty() const = 0;
    // Prompts of the list not yet handed out (the front items included).
    virtual std::size_t remaining() const = 0;
};

// The in-memory queue over the shared prompt list. It reads the list by
// position at every take, so a list replaced during the run is followed from
// the same position on (a shorter list ends the submissions).
class ListWorkQueue : public WorkQueue {
public:
    explicit ListWorkQueue(const PromptList& list) : list_(list) {}
    std::optional<WorkItem> take() override;
    void put_back(WorkItem w) override;
    void push_regeneration(WorkItem w) override;
    bool empty() const override;
    std::size_t remaining() const override;

private:
    const PromptList& list_;
    mutable std::mutex mutex_;
    std::deque<WorkItem> front_;
    std::size_t next_pos_ = 0;
};

}  // namespace clipmill::runs
