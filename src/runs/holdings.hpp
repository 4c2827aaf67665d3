// Who holds what in this program: which browser profile a sign-in, a batch or
// a regeneration holds, which prompt index a run has queued or in flight, and
// the lock on the working folder that keeps a second program out of it. The
// window's buttons, the batch, the regeneration and the sign-in ask this one
// owner instead of keeping flags of their own. Any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/quittable.hpp"

namespace clipmill::runs {

// What a holder is.
enum class Use { SignIn, Batch, Regeneration };

class Holdings {
public:
    // One holder's share: everything taken under it is let go when the Hold
    // is released or destroyed. Move-only.
    // A Hold may outlive its Holdings (a thread that ends after its window):
    // its release is then a no-op.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
        Hold& operator=(Hold&& o) noexcept;
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release();
        explicit operator bool() const { return id_ != 0; }

    private:
        friend class Holdings;
        Hold(std::weak_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };

    Holdings();
    ~Holdings();
    Holdings(const Holdings&) = delete;
    Holdings& operator=(const Holdings&) = delete;

    // A new holder, counted as running until its Hold goes.
    Hold begin(Use use);

    // Profiles. A batch or a regeneration takes all of `names` or none: a
    // profile that another batch or regeneration holds, or whose sign-in
    // browser is still starting, refuses the take (`busy` names it). An open
    // sign-in browser on one of them is taken over: it is handed back, for
    // the taker to quit before its own browser starts on that profile.
    struct ProfileTake {
        bool taken = false;
        std::string busy;
        std::vector<std::pair<std::string, std::shared_ptr<Quittable>>> sign_ins;
    };
    ProfileTake take_profiles(const Hold& h, const std::vector<std::string>& names);
    // As take_profiles, waiting while the profiles are busy, until `give_up` holds.
    ProfileTake take_profiles_waiting(const Hold& h, const std::vector<std::string>& names,
                                      const std::function<bool()>& give_up);
    // A sign-in: refused while anything holds the profile.
    bool take_profile_for_sign_in(const Hold& h, const std::string& name);
    // The sign-in's browser, once started. False when its profile was let go
    // meanwhile: the caller quits the browser itself.
    bool keep_sign_in_browser(const Hold& h, std::shared_ptr<Quittable> browser);
    std::optional<Use> profile_use(const std::string& name) const;

    // The working folder's lock (a platform file lock, so a crash frees it),
    // shared by every holder of this program. False when another program
    // holds it. Throws std::system_error when the lock file cannot be made.
    bool take_folder(const Hold& h, const std::filesystem::path& folder);

    // Prompt indexes.
    enum class PromptUse { Queued, InFlight };
    // For a regeneration of its own: false while the index is in flight.
    bool take_prompt(const Hold& h, int idx);
    // A run's own bookkeeping: where its prompt stands now, and its end.
    void mark_prompt(const Hold& h, int idx, PromptUse use);
    void release_prompt(const Hold& h, int idx);
    // Submitting, generating or downloading, in any run.
    bool prompt_in_flight(int idx) const;

    // For the buttons: holders of that use alive now, and sign-ins whose
    // browser is still starting.
    int running(Use use) const;
    int sign_ins_starting() const;
    // Called after every change, with no lock held, on the changing thread.
    void set_on_change(std::function<void()> fn);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where a working folder's lock lives: "logs/clipmill.lock" in it.
std::filesystem::path folder_lock_path(const std::filesystem::path& folder);
// "Thư mục {folder} đang được một phiên Clipmill khác dùng."
std::string folder_in_use_text(const std::filesystem::path& folder);
// "Prompt{i} đang được tạo; chờ xong rồi tạo lại."
std::string prompt_in_flight_text(int idx);

}  // namespace clipmill::runs
