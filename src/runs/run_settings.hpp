// What a run captures from the front end when it starts, fixed for the run.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

struct RunSettings {
    std::filesystem::path profile_dir;
    // The account profiles a batch spreads over, one browser each (names of
    // folders in uc_profiles); empty: the profile of `profile_dir` alone.
    std::vector<std::string> profiles;
    std::optional<std::string> model_choice;   // none: Flow's default model
    std::optional<std::string> aspect_choice;
    bool headless = true;
    bool use_gpu = true;
};

// Starts a browser: profile folder, proxy, headless, GPU. The program uses
// make_uc_driver; the seam exists so a front end can count or wrap starts.
using DriverFactory = std::function<std::shared_ptr<webdriver::Browser>(
    const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy, bool headless, bool use_gpu)>;

DriverFactory default_driver_factory();

}  // namespace clipmill::runs
