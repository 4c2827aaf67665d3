// Regenerating one prompt in a browser of its own, replacing its video only
// once the new one is complete.
#pragma once
#include <string>

#include "prompts/prompt_item.hpp"
#include "runs/holdings.hpp"
#include "runs/run_host.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::runs {

// What a regeneration of its own holds before its thread starts: the prompt
// index (refused while that prompt is in flight: a second paid generation
// of it) and the working folder (refused while another program runs there).
struct RegenerationClaim {
    enum class Refusal { None, InFlight, FolderInUse };
    Holdings::Hold hold;
    Refusal refusal = Refusal::None;
    std::string text;  // the refusal's line
};
RegenerationClaim claim_regeneration(RunHost& host, int idx);

// The regeneration's thread body. Never throws. It takes its profile in the
// host's holdings, waiting while a batch or another regeneration holds it
// and quitting a sign-in browser open on it. `hold` comes from
// claim_regeneration; without one it claims itself and logs a refusal.
void run_regeneration(RunHost& host, int idx, const std::string& prompt_text, const RunSettings& settings,
                      const DriverFactory& make_driver, Holdings::Hold hold = {});
// The same for a row of a list: its own file name and settings.
void run_regeneration(RunHost& host, const PromptItem& row, const RunSettings& settings,
                      const DriverFactory& make_driver, Holdings::Hold hold = {});

}  // namespace clipmill::runs
