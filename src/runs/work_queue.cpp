#include "runs/work_queue.hpp"

namespace clipmill::runs {

std::optional<WorkItem> ListWorkQueue::take() {
    std::lock_guard hold(mutex_);
    if (!front_.empty()) {
        WorkItem w = std::move(front_.front());
        front_.pop_front();
        return w;
    }
    const PromptList::Read r = list_.read(next_pos_);
    if (!r.item) return std::nullopt;
    ++next_pos_;
    WorkItem w;
    w.item = *r.item;
    w.list_count = r.count;
    return w;
}

void ListWorkQueue::put_back(WorkItem w) {
    std::lock_guard hold(mutex_);
    // Behind the regenerations waiting at the front, ahead of the list.
    auto it = front_.begin();
    while (it != front_.end() && it->regeneration && !w.regeneration) ++it;
    front_.insert(it, std::move(w));
}

void ListWorkQueue::push_regeneration(WorkItem w) {
    w.regeneration = true;
    std::lock_guard hold(mutex_);
    front_.push_front(std::move(w));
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

}  // namespace clipmill::runs
