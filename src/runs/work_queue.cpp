#include "runs/work_queue.hpp"

namespace clipmill::runs {

std::vector<int> outputs_of(const WorkItem& w) {
    if (!w.outputs.empty()) return w.outputs;
    std::vector<int> all;
    for (int k = 1; k <= w.item.outputs(); ++k) all.push_back(k);
    return all;
}


void ListWorkQueue::mark(int idx, Holdings::PromptUse use) {
    if (holdings_ && hold_) holdings_->mark_prompt(*hold_, idx, use);
}

std::optional<WorkItem> ListWorkQueue::take() {
    std::lock_guard hold(mutex_);
    if (!front_.empty()) {
        WorkItem w = std::move(front_.front());
        front_.pop_front();
        mark(w.item.index, Holdings::PromptUse::InFlight);
        return w;
    }
    for (;;) {
        const PromptList::Read r = list_.read(next_pos_);
        if (!r.item) return std::nullopt;
        ++next_pos_;
        // Its regeneration makes (or made) this prompt's video.
        if (regenerated_.count(r.item->index)) continue;
        if (held_.count(r.item->index)) continue;
        if (!only_.empty() && !only_.count(r.item->index)) continue;
        if (holdings_ && holdings_->prompt_in_flight(r.item->index)) continue;
        WorkItem w;
        w.item = *r.item;
        w.list_count = r.count;
        mark(w.item.index, Holdings::PromptUse::InFlight);
        return w;
    }
}

void ListWorkQueue::put_back(WorkItem w) {
    std::lock_guard hold(mutex_);
    mark(w.item.index, Holdings::PromptUse::Queued);
    // Behind the regenerations waiting at the front, ahead of the list.
    auto it = front_.begin();
    while (it != front_.end() && it->regeneration && !w.regeneration) ++it;
    front_.insert(it, std::move(w));
}

WorkQueue::Offer ListWorkQueue::offer_regeneration(WorkItem w) {
    w.regeneration = true;
    std::lock_guard hold(mutex_);
    const int idx = w.item.index;
    if (holdings_ && holdings_->prompt_in_flight(idx)) return Offer::InFlight;
    regenerated_.insert(idx);
    for (WorkItem& waiting : front_) {
        if (waiting.item.index != idx) continue;
        waiting.item = std::move(w.item);
        waiting.list_count = w.list_count;
        // Its card-less sends were paid all the same: they keep counting.
        waiting.regeneration = true;
        return Offer::Replaced;
    }
    mark(idx, Holdings::PromptUse::Queued);
    front_.push_front(std::move(w));
    return Offer::Queued;
}

std::vector<WorkItem> ListWorkQueue::drop_pending() {
    std::lock_guard hold(mutex_);
    std::vector<WorkItem> out(std::make_move_iterator(front_.begin()), std::make_move_iterator(front_.end()));
    front_.clear();
    return out;
}

void ListWorkQueue::hold_back(const std::set<int>& indexes) {
    std::lock_guard hold(mutex_);
    held_.insert(indexes.begin(), indexes.end());
}

std::optional<WorkItem> ListWorkQueue::take_held(int index) {
    std::lock_guard hold(mutex_);
    if (!held_.erase(index) || index <= 0) return std::nullopt;
    const PromptList::Read r = list_.read(static_cast<std::size_t>(index - 1));
    if (!r.item || r.item->index != index) return std::nullopt;
    WorkItem w;
    w.item = *r.item;
    w.list_count = r.count;
    mark(index, Holdings::PromptUse::InFlight);
    return w;
}

std::vector<WorkItem> ListWorkQueue::drop_held() {
    std::lock_guard hold(mutex_);
    std::vector<WorkItem> out;
    for (int index : held_) {
        const PromptList::Read r = list_.read(static_cast<std::size_t>(index - 1));
        if (!r.item || r.item->index != index) continue;
        WorkItem w;
        w.item = *r.item;
        w.list_count = r.count;
        out.push_back(std::move(w));
    }
    held_.clear();
    return out;
}

bool ListWorkQueue::empty() const {
    std::lock_guard hold(mutex_);
    return front_.empty() && next_pos_ >= list_.size();
}

std::size_t ListWorkQueue::remaining() const {
    std::lock_guard hold(mutex_);
    const std::size_t n = list_.size();
    return front_.size() + (next_pos_ < n ? n - next_pos_ : 0);
}

void ListWorkQueue::only(std::set<int> indexes) {
    std::lock_guard hold(mutex_);
    only_ = std::move(indexes);
}

}  // namespace clipmill::runs
