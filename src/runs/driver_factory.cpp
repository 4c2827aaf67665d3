#include "core/paths.hpp"
#include "flow/browser_start.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::runs {

DriverFactory default_driver_factory(LogSink* log) {
    return [log](const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy, bool headless,
                 bool use_gpu) {
        return flow::make_uc_driver(profile_dir, proxy, headless, use_gpu, log, u8string(profile_dir.filename()));
    };
}

}  // namespace clipmill::runs
