// Chrome's own hold on a profile folder (its lock names the owning process)
// and the browsers that a killed program leaves behind on it.
#pragma once
#include <filesystem>
#include <string>

#include "core/log_sink.hpp"

namespace clipmill::webdriver {

// Whether a live Chrome holds the profile: Chrome's lock (Linux/macOS the
// "SingletonLock" link "host-pid", Windows the "lockfile" kept open) names
// a process that is alive and runs on this profile. A lock left by a Chrome
// that is gone does not count.
bool profile_held_by_live_chrome(const std::filesystem::path& profile_dir);

// When the profile's lock names a live Chrome started by a driver on this
// profile whose chromedriver is gone, ends that Chrome and its helpers and
// logs one line. Never touches any other process. True when one was ended.
bool end_orphaned_chrome(const std::filesystem::path& profile_dir, LogSink* log, const std::string& who);

}  // namespace clipmill::webdriver
