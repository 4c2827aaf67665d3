// What a run captures from the front end when it starts, fixed for the run.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log_sink.hpp"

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
    // Seconds of each video where the page has the setting (a row may say
    // otherwise); none: the page's own.
    std::optional<int> duration = 8;
    bool headless = true;
    bool use_gpu = true;
    // The most credits one batch may spend per account (on a page that
    // shows prices); none: no cap.
    std::optional<long long> max_credits;
    // Fetch each video's upscaled 1080p file where the page offers one (the
    // newer page), the 720p original when it does not come in time.
    bool download_1080p = false;
    // The prompts this batch is for (a retry of the rows that failed);
    // empty: every prompt of the list.
    std::set<int> only_indexes;
};

// Starts a browser: profile folder, proxy, headless, GPU. The program uses
// make_uc_driver; the seam exists so a front end can count or wrap starts.
using DriverFactory = std::function<std::shared_ptr<webdriver::Browser>(
    const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy, bool headless, bool use_gpu)>;

// make_uc_driver; with `log`, the driver's own lines (a skipped or fetched
// chromedriver, a leftover Chrome ended) go to that log under the profile's name.
DriverFactory default_driver_factory(LogSink* log = nullptr);

}  // namespace clipmill::runs
