/*
 * Guards one vector of prompts with one mutex, held for a method's whole body; results are copies,
 * so no reference into the list outlives the lock.
 */
#include "prompts/prompt_list.hpp"

#include <algorithm>

namespace clipmill {

void PromptList::replace_all(std::vector<PromptItem> items) {
    std::lock_guard lock(mutex_);
    // The old items are now in the parameter, which outlives the lock, so they are destroyed
    // without holding the mutex.
    items_.swap(items);
}

bool PromptList::set_text(int idx, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (idx < 1 || static_cast<std::size_t>(idx) > items_.size()) return false;
    items_[static_cast<std::size_t>(idx - 1)].text = text;
    return true;
}

std::size_t PromptList::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<PromptItem> PromptList::at(int idx) const {
    std::lock_guard lock(mutex_);
    if (idx < 1 || static_cast<std::size_t>(idx) > items_.size()) return std::nullopt;
    return items_[static_cast<std::size_t>(idx - 1)];
}

PromptList::Read PromptList::read(std::size_t pos) const {
    std::lock_guard lock(mutex_);
    Read r;
    r.count = items_.size();
    if (pos < items_.size()) r.item = items_[pos];
    return r;
}

std::vector<PromptItem> PromptList::snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<PromptItem> PromptList::slice(std::size_t begin, std::size_t end) const {
    std::lock_guard lock(mutex_);
    // Only `end` is clamped; a `begin` past the list then fails the next test and gives an empty
    // result.
    end = std::min(end, items_.size());
    if (begin >= end) return {};
    return {items_.begin() + static_cast<std::ptrdiff_t>(begin), items_.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace clipmill
