// The batch run: up to MAX_INFLIGHT prompts generating in Flow at once, each
// followed through its result card to a downloaded video.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "runs/run_host.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

// The run's thread body: starts the browser, runs the worker, reports a start
// failure, and always ends with batch_finished() and the busy state off.
void bootstrap(RunHost& host, const RunSettings& settings, const DriverFactory& make_driver);

// The body of the run on a started browser, which it owns and always quits.
// Never throws: every error ends as a log line.
void worker_batch(RunHost& host, const std::string& who, const std::optional<std::string>& model_choice,
                  const std::optional<std::string>& aspect_choice, std::shared_ptr<webdriver::Browser> driver,
                  bool headless);

}  // namespace clipmill::runs
