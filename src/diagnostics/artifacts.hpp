// One call that saves everything worth keeping when a run meets trouble:
// a tall screenshot, the page HTML, the card's screenshot and a digest of
// the page's error texts, all under ARTIFACTS_DIR.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::diagnostics {

// "{ts}_{tag}" or "{ts}_{tag}_Prompt{idx}"; from the second dump of the same
// name in the same second on, the counter follows the time: "{ts}-2_{tag}...".
std::string artifact_label(const std::string& ts, const std::string& tag, std::optional<int> idx, int counter = 1);

// What one dump left in ARTIFACTS_DIR.
struct ArtifactsSaved {
    std::vector<std::string> files;  // names of the files written, without the folder
    std::string failure;             // why nothing could be saved; empty when something was
};

// Saves the artifacts and logs "[{who}] ĐÃ LƯU ARTIFACTS: {png}, {html}" with
// the names of the files really written (the card screenshot only when it is
// the one file written; "{label}_site-check.json" when a site check is given),
// or "[{who}] Không lưu được artifacts: {reason}." when none could be. A dump
// never overwrites another one's files. `driver` may be null (no browser).
// Throws only when the artifacts folder cannot be made or the log call fails.
ArtifactsSaved dump_artifacts(webdriver::Browser* driver, LogSink& logger, const std::string& who,
                              const std::string& tag, std::optional<std::string> card_xp = std::nullopt,
                              std::optional<int> idx = std::nullopt, const nlohmann::json* site_check = nullptr);

// Only the site check, as "{label}_site-check.json" under the dump's own
// naming, for a page step that failed where no page artifacts are kept (a
// visible browser). Logs the line dump_artifacts logs.
ArtifactsSaved save_site_check(LogSink& logger, const std::string& who, const std::string& tag, std::optional<int> idx,
                               const nlohmann::json& site_check);

}  // namespace clipmill::diagnostics
