#include "diagnostics/error_digest.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace clipmill::diagnostics {

namespace wd = webdriver;

namespace {

constexpr std::size_t DIGEST_MAX_TEXTS = 6;
// A text past this many characters is cut: an element that holds the whole
// page (the root matches every phrase) would otherwise flood the log line.
constexpr std::size_t DIGEST_MAX_CHARS = 300;

// Only A..Z are folded on the page side, so the Vietnamese phrase has to
// match its other letters exactly.
const char* const ERROR_LOCATORS[] = {
    "//div[@role='dialog']",
    "//*[@role='alert' or contains(@class,'toast') or contains(@class,'snackbar')]",
    "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'error')]",
    "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'something went wrong')]",
    "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'try again')]",
    "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'vi phạm')]",
};

}  // namespace

void add_digest_text(std::vector<std::string>& seen, const std::string& raw) {
    // The digest is one log line: the line breaks and indentation of a
    // dialog's text become single spaces, so two texts that differ only in
    // their layout are one item.
    std::string t = text::collapse_white_space(raw);
    if (t.empty()) return;
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) return;
    seen.push_back(std::move(t));
}

std::string join_digest(const std::vector<std::string>& texts) {
    std::string out;
    const std::size_t n = std::min(texts.size(), DIGEST_MAX_TEXTS);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += " | ";
        if (text::code_point_count(texts[i]) > DIGEST_MAX_CHARS) {
            out += text::first_code_points(texts[i], DIGEST_MAX_CHARS);
            out += "…";
        } else {
            out += texts[i];
        }
    }
    return out;
}

std::string scan_page_errors(wd::Browser* driver) {
    std::vector<std::string> texts;
    if (!driver) return {};
    try {
        for (const char* xp : ERROR_LOCATORS) {
            // A failed search ends the scan; what was gathered so far stands.
            const auto found = driver->find_all(wd::By::xpath(xp));
            for (const auto& e : found) {
                try {
                    add_digest_text(texts, driver->text(e));
                } catch (...) {
                }
            }
        }
    } catch (...) {
    }
    return join_digest(texts);
}

}  // namespace clipmill::diagnostics
