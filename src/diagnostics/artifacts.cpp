#include "diagnostics/artifacts.hpp"

#include "core/paths.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "diagnostics/timestamp.hpp"

namespace clipmill::diagnostics {

std::string artifact_label(const std::string& ts, const std::string& tag, std::optional<int> idx) {
    std::string label = ts + "_" + tag;
    if (idx) label += "_Prompt" + std::to_string(*idx);
    return label;
}

void dump_artifacts(webdriver::Browser* driver, LogSink& logger, const std::string& who, const std::string& tag,
                    std::optional<std::string> card_xp, std::optional<int> idx) {
    const fs::path dir = ARTIFACTS_DIR();
    ensure_dir(dir);

    const std::string label = artifact_label(ts_str(), tag, idx);
    const std::string png_name = label + ".png";
    const std::string html_name = label + ".html";

    save_fullpage_screenshot(driver, dir / u8path(png_name));
    save_page_html(driver, dir / u8path(html_name));
    if (card_xp && !card_xp->empty()) elem_screenshot_if_possible(driver, *card_xp, dir / u8path(label + "_card.png"));

    const std::string digest = scan_page_errors(driver);
    std::string line = "[" + who + "] ĐÃ LƯU ARTIFACTS: " + png_name + ", " + html_name;
    if (!digest.empty()) line += " | ERR: " + digest;
    logger.log(line);
}

}  // namespace clipmill::diagnostics
