#include "runs/holdings.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::runs {

struct Holdings::State {
    struct Holder {
        Use use = Use::Batch;
        bool sign_in_waiting = false;       // a sign-in holding its profile, browser not started yet
        std::shared_ptr<Quittable> sign_in;  // its browser once started (until taken over)
        bool folder = false;
    };
    struct PromptMark {
        std::uint64_t holder = 0;
        PromptUse use = PromptUse::Queued;
    };

    void release(std::uint64_t id);
    // Under the lock; the take without waiting.
    ProfileTake try_take(std::uint64_t id, const std::vector<std::string>& names);
    void changed();

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Holder> holders_;
    std::map<std::string, std::uint64_t> profiles_;
    std::map<int, PromptMark> prompts_;
    std::unique_ptr<FileLock> folder_lock_;
    std::function<void()> on_change_;
};

Holdings::Holdings() : state_(std::make_shared<State>()) {}
Holdings::~Holdings() = default;

Holdings::Hold& Holdings::Hold::operator=(Hold&& o) noexcept {
    if (this != &o) {
        release();
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

void Holdings::Hold::release() {
    const std::uint64_t id = std::exchange(id_, 0);
    if (id == 0) return;
    if (auto state = std::static_pointer_cast<State>(state_.lock())) state->release(id);
    state_.reset();
}

Holdings::Hold Holdings::begin(Use use) {
    State& st = *state_;
    std::uint64_t id = 0;
    {
        std::lock_guard hold(st.mutex_);
        id = st.next_id_++;
        st.holders_[id].use = use;
    }
    st.changed();
    return Hold(state_, id);
}

void Holdings::State::release(std::uint64_t id) {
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

Holdings::ProfileTake Holdings::State::try_take(std::uint64_t id, const std::vector<std::string>& names) {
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
        std::lock_guard hold(state_->mutex_);
        take = state_->try_take(h.id_, names);
    }
    if (take.taken) state_->changed();
    return take;
}

Holdings::ProfileTake Holdings::take_profiles_waiting(const Hold& h, const std::vector<std::string>& names,
                                                      const std::function<bool()>& give_up) {
    ProfileTake take;
    {
        std::unique_lock hold(state_->mutex_);
        for (;;) {
            take = state_->try_take(h.id_, names);
            if (take.taken || !state_->holders_.count(h.id_)) break;
            if (give_up && give_up()) break;
            // A holder that ends wakes the wait; the timeout looks at give_up.
            state_->freed_.wait_for(hold, std::chrono::milliseconds(200));
        }
    }
    if (take.taken) state_->changed();
    return take;
}

bool Holdings::take_profile_for_sign_in(const Hold& h, const std::string& name) {
    {
        std::lock_guard hold(state_->mutex_);
        auto holder = state_->holders_.find(h.id_);
        if (holder == state_->holders_.end() || state_->profiles_.count(name)) return false;
        state_->profiles_[name] = h.id_;
        holder->second.sign_in_waiting = true;
    }
    state_->changed();
    return true;
}

bool Holdings::keep_sign_in_browser(const Hold& h, std::shared_ptr<Quittable> browser) {
    bool kept = false;
    {
        std::lock_guard hold(state_->mutex_);
        auto holder = state_->holders_.find(h.id_);
        if (holder != state_->holders_.end()) {
            holder->second.sign_in_waiting = false;
            for (const auto& [name, id] : state_->profiles_) {
                if (id == h.id_) kept = true;
            }
            if (kept) holder->second.sign_in = std::move(browser);
        }
    }
    state_->changed();
    return kept;
}

std::optional<Use> Holdings::profile_use(const std::string& name) const {
    std::lock_guard hold(state_->mutex_);
    const auto it = state_->profiles_.find(name);
    if (it == state_->profiles_.end()) return std::nullopt;
    return state_->holders_.at(it->second).use;
}

bool Holdings::take_folder(const Hold& h, const std::filesystem::path& folder) {
    {
        std::lock_guard hold(state_->mutex_);
        auto holder = state_->holders_.find(h.id_);
        if (holder == state_->holders_.end()) return false;
        if (!state_->folder_lock_) {
            state_->folder_lock_ = FileLock::try_acquire(folder_lock_path(folder));
            if (!state_->folder_lock_) return false;
        }
        holder->second.folder = true;
    }
    state_->changed();
    return true;
}

bool Holdings::take_prompt(const Hold& h, int idx) {
    {
        std::lock_guard hold(state_->mutex_);
        if (!state_->holders_.count(h.id_)) return false;
        const auto it = state_->prompts_.find(idx);
        if (it != state_->prompts_.end() && it->second.use == PromptUse::InFlight) return false;
        state_->prompts_[idx] = State::PromptMark{h.id_, PromptUse::InFlight};
    }
    state_->changed();
    return true;
}

void Holdings::mark_prompt(const Hold& h, int idx, PromptUse use) {
    {
        std::lock_guard hold(state_->mutex_);
        if (!state_->holders_.count(h.id_)) return;
        state_->prompts_[idx] = State::PromptMark{h.id_, use};
    }
    state_->changed();
}

void Holdings::release_prompt(const Hold& h, int idx) {
    {
        std::lock_guard hold(state_->mutex_);
        const auto it = state_->prompts_.find(idx);
        // Another holder's mark of the same index is not this holder's to end.
        if (it == state_->prompts_.end() || it->second.holder != h.id_) return;
        state_->prompts_.erase(it);
    }
    state_->changed();
}

bool Holdings::prompt_in_flight(int idx) const {
    std::lock_guard hold(state_->mutex_);
    const auto it = state_->prompts_.find(idx);
    return it != state_->prompts_.end() && it->second.use == PromptUse::InFlight;
}

int Holdings::running(Use use) const {
    std::lock_guard hold(state_->mutex_);
    int n = 0;
    for (const auto& [id, h] : state_->holders_) n += h.use == use;
    return n;
}

int Holdings::sign_ins_starting() const {
    std::lock_guard hold(state_->mutex_);
    int n = 0;
    for (const auto& [id, h] : state_->holders_) n += h.use == Use::SignIn && h.sign_in_waiting;
    return n;
}

void Holdings::set_on_change(std::function<void()> fn) {
    std::lock_guard hold(state_->mutex_);
    state_->on_change_ = std::move(fn);
}

void Holdings::State::changed() {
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
