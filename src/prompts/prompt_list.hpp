// The shared prompt list: replaced whole by the loader, one text replaced by
// the editor, read by position by the batch run. Every access takes the lock,
// so a reader never sees half a swap, and the length and the item of one read
// come from the same list.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill {

class PromptList {
public:
    void replace_all(std::vector<PromptItem> items);
    // Replaces the text of the item at position idx (from 1); false when gone.
    bool set_text(int idx, const std::string& text);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Item at position idx (from 1), copied under the lock.
    std::optional<PromptItem> at(int idx) const;
    // Item at 0-based position `pos` together with the length of that same list.
    struct Read {
        std::optional<PromptItem> item;
        std::size_t count = 0;
    };
    Read read(std::size_t pos) const;
    std::vector<PromptItem> snapshot() const;
    // Items at 0-based positions [begin, end), clamped.
    std::vector<PromptItem> slice(std::size_t begin, std::size_t end) const;

private:
    mutable std::mutex mutex_;
    std::vector<PromptItem> items_;
};

}  // namespace clipmill
