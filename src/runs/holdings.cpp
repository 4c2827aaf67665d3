#include "runs/holdings.hpp"

#include <chrono>

#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::runs {

Holdings::Hold& Holdings::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        id_ = o.id_;
    }
    return *this;
}

void Holdings::Hold::release() {
    if (Holdings* owner = std::exchange(owner_, nullptr)) owner->release(id_);
}

Holdings::Hold Holdings::begin(Use use) {
    std::uint64_t id = 0;
    {
        std::lock_guard hold(mutex_);
        id = next_id_++;
        holders_[id].use = use;
    }
    changed();
    return Hold(this, id);
}

void Holdings::release(std::uint64_t id) {
    std::unique_ptr<FileLock> unlock;
    {
        std::lock_guard hold(mutex_);
        auto it = holders_.find(id);
        if (it == holders_.end()) return;
        const bool had_folder = it->second.folder;
        holders_.erase(it);
        std::erase_if(profiles_, [id](const auto& p) { return p.second == id; });
        std::erase_if(prompts_, [id](const auto& p) { return p.second.holder == id; });
        if (had_folder) {
            bool shared = false;
            for (const auto& [other, h] : holders_) shared = shared || h.folder;
            // The last holder of this program lets the folder go.
            if (!shared) unlock = std::move(folder_lock_);
        }
    }
    unlock.reset();
    freed_.notify_all();
    changed();
}

Holdings::ProfileTake Holdings::try_take(std::uint64_t id, const std::vector<std::string>& names) {
    ProfileTake take;
    if (!holders_.count(id)) return take;
    for (const auto& name : names) {
        const auto it = profiles_.find(name);
        if (it == profiles_.end() || it->second == id) continue;
        const Holder& other = holders_.at(it->second);
        if (other.use != Use::SignIn || other.sign_in_waiting) {
            take.busy = name;
            return take;
        }
    }
    for (const auto& name : names) {
        const auto it = profiles_.find(name);
        if (it != profiles_.end() && it->second != id) {
            Holder& sign_in = holders_.at(it->second);
            if (sign_in.sign_in) take.sign_ins.emplace_back(name, std::move(sign_in.sign_in));
            sign_in.sign_in.reset();
        }
        profiles_[name] = id;
    }
    take.taken = true;
    return take;
}

Holdings::ProfileTake Holdings::take_profiles(const Hold& h, const std::vector<std::string>& names) {
    ProfileTake take;
    {
        std::lock_guard hold(mutex_);
        take = try_take(h.id_, names);
    }
    if (take.taken) changed();
    return take;
}

Holdings::ProfileTake Holdings::take_profiles_waiting(const Hold& h, const std::vector<std::string>& names,
                                                      const std::function<bool()>& give_up) {
    ProfileTake take;
    {
        std::unique_lock hold(mutex_);
        for (;;) {
            take = try_take(h.id_, names);
            if (take.taken || !holders_.count(h.id_)) break;
            if (give_up && give_up()) break;
            // A holder that ends wakes the wait; the timeout looks at give_up.
            freed_.wait_for(hold, std::chrono::milliseconds(200));
        }
    }
    if (take.taken) changed();
    return take;
}

bool Holdings::take_profile_for_sign_in(const Hold& h, const std::string& name) {
    {
        std::lock_guard hold(mutex_);
        auto holder = holders_.find(h.id_);
        if (holder == holders_.end() || profiles_.count(name)) return false;
        profiles_[name] = h.id_;
        holder->second.sign_in_waiting = true;
    }
    changed();
    return true;
}

bool Holdings::keep_sign_in_browser(const Hold& h, std::shared_ptr<Quittable> browser) {
    bool kept = false;
    {
        std::lock_guard hold(mutex_);
        auto holder = holders_.find(h.id_);
        if (holder != holders_.end()) {
            holder->second.sign_in_waiting = false;
            for (const auto& [name, id] : profiles_) {
                if (id == h.id_) kept = true;
            }
            if (kept) holder->second.sign_in = std::move(browser);
        }
    }
    changed();
    return kept;
}

std::optional<Use> Holdings::profile_use(const std::string& name) const {
    std::lock_guard hold(mutex_);
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) return std::nullopt;
    return holders_.at(it->second).use;
}

bool Holdings::take_folder(const Hold& h, const std::filesystem::path& folder) {
    {
        std::lock_guard hold(mutex_);
        auto holder = holders_.find(h.id_);
        if (holder == holders_.end()) return false;
        if (!folder_lock_) {
            folder_lock_ = FileLock::try_acquire(folder_lock_path(folder));
            if (!folder_lock_) return false;
        }
        holder->second.folder = true;
    }
    changed();
    return true;
}

bool Holdings::take_prompt(const Hold& h, int idx) {
    {
        std::lock_guard hold(mutex_);
        if (!holders_.count(h.id_)) return false;
        const auto it = prompts_.find(idx);
        if (it != prompts_.end() && it->second.use == PromptUse::InFlight) return false;
        prompts_[idx] = PromptMark{h.id_, PromptUse::InFlight};
    }
    changed();
    return true;
}

void Holdings::mark_prompt(const Hold& h, int idx, PromptUse use) {
    {
        std::lock_guard hold(mutex_);
        if (!holders_.count(h.id_)) return;
        prompts_[idx] = PromptMark{h.id_, use};
    }
    changed();
}

void Holdings::release_prompt(const Hold& h, int idx) {
    {
        std::lock_guard hold(mutex_);
        const auto it = prompts_.find(idx);
        // Another holder's mark of the same index is not this holder's to end.
        if (it == prompts_.end() || it->second.holder != h.id_) return;
        prompts_.erase(it);
    }
    changed();
}

bool Holdings::prompt_in_flight(int idx) const {
    std::lock_guard hold(mutex_);
    const auto it = prompts_.find(idx);
    return it != prompts_.end() && it->second.use == PromptUse::InFlight;
}

int Holdings::running(Use use) const {
    std::lock_guard hold(mutex_);
    int n = 0;
    for (const auto& [id, h] : holders_) n += h.use == use;
    return n;
}

int Holdings::sign_ins_starting() const {
    std::lock_guard hold(mutex_);
    int n = 0;
    for (const auto& [id, h] : holders_) n += h.use == Use::SignIn && h.sign_in_waiting;
    return n;
}

void Holdings::set_on_change(std::function<void()> fn) {
    std::lock_guard hold(mutex_);
    on_change_ = std::move(fn);
}

void Holdings::changed() {
    std::function<void()> fn;
    {
        std::lock_guard hold(mutex_);
        fn = on_change_;
    }
    if (!fn) return;
    try {
        fn();
    } catch (...) {
    }
}

std::filesystem::path folder_lock_path(const std::filesystem::path& folder) {
    return folder / LOG_DIR / "clipmill.lock";
}

std::string folder_in_use_text(const std::filesystem::path& folder) {
    return "Thư mục " + u8string(folder) + " đang được một phiên Clipmill khác dùng.";
}

std::string prompt_in_flight_text(int idx) {
    return "Prompt" + std::to_string(idx) + " đang được tạo; chờ xong rồi tạo lại.";
}

}  // namespace clipmill::runs
