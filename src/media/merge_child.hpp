// One ffmpeg run of a merge that a stop request can end early: the command
// line's merge must not keep ffmpeg writing after the user pressed Ctrl+C.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace clipmill::media {

struct MergeChildEnd {
    // True when the run was ended because stop_requested said so (checked
    // while it ran and once more after it exited).
    bool stopped = false;
    int exit_code = -1;
};

// Runs argv (the program first, started without a shell) with both output
// streams discarded and waits for it. While it runs, `stop_requested` (when
// given) is asked a few times a second; once it says yes the program is
// ended (SIGTERM, then SIGKILL after a grace period) and waited for. Throws
// std::system_error with the platform's description when it cannot start.
MergeChildEnd run_merge_child(const std::vector<std::string>& argv, const std::function<bool()>& stop_requested);

}  // namespace clipmill::media
