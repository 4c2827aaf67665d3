#include "flow/browser_start.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::runs {

DriverFactory default_driver_factory() {
    return [](const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy, bool headless,
              bool use_gpu) { return flow::make_uc_driver(profile_dir, proxy, headless, use_gpu); };
}

}  // namespace clipmill::runs
