#include "diagnostics/artifacts.hpp"

#include <fstream>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "diagnostics/error_digest.hpp"
#include "diagnostics/page_capture.hpp"
#include "diagnostics/timestamp.hpp"

namespace clipmill::diagnostics {

namespace {

// Far more dumps of one name than one second can hold; past it the dump
// gives up rather than loop.
constexpr int MAX_COUNTER = 1000;

const char* const FILE_SUFFIXES[] = {".png", ".html", "_card.png", "_site-check.json"};
constexpr const char* SITE_CHECK_SUFFIX = "_site-check.json";

bool label_in_use(const fs::path& dir, const std::string& label) {
    std::error_code ec;
    for (const char* suffix : FILE_SUFFIXES)
        if (fs::exists(dir / u8path(label + suffix), ec)) return true;
    return false;
}

// A label that no other dump has, with the folder the files are first
// written into. The folder is made in one step that fails when it is
// already there, so of two dumps that want the same label (threads of this
// program or another instance) only one gets it; a label whose files an
// earlier dump left is passed over. The files reach their final names by
// renaming, so no one ever sees a half-written file under such a name.
struct Claim {
    std::string label;
    fs::path staging;
};

Claim claim_label(const fs::path& dir, const std::string& ts, const std::string& tag, std::optional<int> idx) {
    for (int counter = 1; counter <= MAX_COUNTER; ++counter) {
        std::string label = artifact_label(ts, tag, idx, counter);
        const fs::path staging = dir / u8path("." + label + ".part");
        std::error_code ec;
        if (!fs::create_directory(staging, ec)) {
            if (ec) throw fs::filesystem_error("cannot make a folder for the artifacts", staging, ec);
            continue;  // another dump is writing under this label
        }
        if (label_in_use(dir, label)) {
            fs::remove(staging, ec);
            continue;
        }
        return {std::move(label), staging};
    }
    throw fs::filesystem_error("no free name for the artifacts", dir / u8path(artifact_label(ts, tag, idx)),
                               std::make_error_code(std::errc::file_exists));
}

// Why nothing could be saved, as the end of a sentence.
std::string reason_text(std::string why) {
    why = text::collapse_white_space(why);
    while (!why.empty() && why.back() == '.') why.pop_back();
    return why.empty() ? "không rõ lý do" : why;
}

Capture write_json(const nlohmann::json& j, const fs::path& path) {
    Capture c;
    std::ofstream out(path, std::ios::binary);
    out << j.dump(2) << "\n";
    out.close();
    if (!out) {
        c.failure = "không ghi được " + u8string(path.filename());
        return c;
    }
    c.written = true;
    return c;
}

void log_saved(LogSink& logger, const std::string& who, const std::vector<std::string>& named, const std::string& failure,
               const std::string& digest) {
    std::string line = "[" + who + "] ";
    if (named.empty()) {
        line += "Không lưu được artifacts: " + failure + ".";
    } else {
        line += "ĐÃ LƯU ARTIFACTS: ";
        for (std::size_t i = 0; i < named.size(); ++i) line += (i ? ", " : "") + named[i];
    }
    if (!digest.empty()) line += " | ERR: " + digest;
    logger.log(line);
}

}  // namespace

std::string artifact_label(const std::string& ts, const std::string& tag, std::optional<int> idx, int counter) {
    std::string label = ts;
    if (counter > 1) label += "-" + std::to_string(counter);
    label += "_" + tag;
    if (idx) label += "_Prompt" + std::to_string(*idx);
    return label;
}

ArtifactsSaved dump_artifacts(webdriver::Browser* driver, LogSink& logger, const std::string& who,
                              const std::string& tag, std::optional<std::string> card_xp, std::optional<int> idx,
                              const nlohmann::json* site_check) {
    const fs::path dir = ARTIFACTS_DIR();
    ensure_dir(dir);

    ArtifactsSaved saved;
    std::vector<std::string> named;  // the files the log line names
    if (!driver) {
        saved.failure = "không có trình duyệt";
    } else {
        try {
            const Claim claim = claim_label(dir, ts_str(), tag, idx);
            // Keeps a capture under its final name; the first failure is the
            // one reported when nothing at all could be saved.
            auto keep = [&](const std::string& name, const Capture& capture, bool name_it) {
                if (!capture.written) {
                    if (saved.failure.empty()) saved.failure = capture.failure;
                    return;
                }
                std::error_code ec;
                fs::rename(claim.staging / u8path(name), dir / u8path(name), ec);
                if (ec) {
                    if (saved.failure.empty()) saved.failure = ec.message();
                    return;
                }
                saved.files.push_back(name);
                if (name_it) named.push_back(name);
            };
            const std::string png = claim.label + ".png";
            const std::string html = claim.label + ".html";
            keep(png, save_fullpage_screenshot(driver, claim.staging / u8path(png)), true);
            keep(html, save_page_html(driver, claim.staging / u8path(html)), true);
            if (card_xp && !card_xp->empty()) {
                const std::string card = claim.label + "_card.png";
                keep(card, elem_screenshot_if_possible(driver, *card_xp, claim.staging / u8path(card)), false);
            }
            if (site_check) {
                const std::string check = claim.label + SITE_CHECK_SUFFIX;
                keep(check, write_json(*site_check, claim.staging / u8path(check)), true);
            }
            std::error_code ec;
            fs::remove_all(claim.staging, ec);
        } catch (const std::exception& e) {
            if (saved.failure.empty()) saved.failure = e.what();
        }
    }
    // The card screenshot is named only when it is all there is.
    if (named.empty()) named = saved.files;
    saved.failure = saved.files.empty() ? reason_text(saved.failure) : std::string();

    log_saved(logger, who, named, saved.failure, scan_page_errors(driver));
    return saved;
}

ArtifactsSaved save_site_check(LogSink& logger, const std::string& who, const std::string& tag, std::optional<int> idx,
                               const nlohmann::json& site_check) {
    const fs::path dir = ARTIFACTS_DIR();
    ensure_dir(dir);
    ArtifactsSaved saved;
    try {
        const Claim claim = claim_label(dir, ts_str(), tag, idx);
        const std::string name = claim.label + SITE_CHECK_SUFFIX;
        const Capture c = write_json(site_check, claim.staging / u8path(name));
        std::error_code ec;
        if (c.written) {
            fs::rename(claim.staging / u8path(name), dir / u8path(name), ec);
            if (ec) saved.failure = ec.message();
            else saved.files.push_back(name);
        } else {
            saved.failure = c.failure;
        }
        fs::remove_all(claim.staging, ec);
    } catch (const std::exception& e) {
        saved.failure = e.what();
    }
    if (!saved.files.empty()) saved.failure.clear();
    else saved.failure = reason_text(saved.failure);
    log_saved(logger, who, saved.files, saved.failure, {});
    return saved;
}

}  // namespace clipmill::diagnostics
