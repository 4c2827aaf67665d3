// Regenerating one prompt in a browser of its own, replacing its video only
// once the new one is complete.
#pragma once
#include <string>

#include "runs/run_host.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::runs {

// The regeneration's thread body. Never throws.
void run_regeneration(RunHost& host, int idx, const std::string& prompt_text, const RunSettings& settings,
                      const DriverFactory& make_driver);

}  // namespace clipmill::runs
