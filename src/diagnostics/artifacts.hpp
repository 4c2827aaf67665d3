// One call that saves everything worth keeping when a run meets trouble:
// a tall screenshot, the page HTML, the card's screenshot and a digest of
// the page's error texts, all under ARTIFACTS_DIR.
#pragma once
#include <optional>
#include <string>

#include "core/log_sink.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::diagnostics {

// "{ts}_{tag}" or "{ts}_{tag}_Prompt{idx}".
std::string artifact_label(const std::string& ts, const std::string& tag, std::optional<int> idx);

// Saves the artifacts and logs "[{who}] ĐÃ LƯU ARTIFACTS: ..." whatever was
// actually saved. `driver` may be null (no browser): no file, line still
// logged. Throws only when the artifacts folder cannot be made.
void dump_artifacts(webdriver::Browser* driver, LogSink& logger, const std::string& who, const std::string& tag,
                    std::optional<std::string> card_xp = std::nullopt, std::optional<int> idx = std::nullopt);

}  // namespace clipmill::diagnostics
