// Flow's answers to a submission that made no card: a toast saying to slow
// down or wait (a limit or pace refusal), or a page or toast saying it saw
// unusual traffic (a block). Read from the page after Create.
#pragma once
#include <string>
#include <vector>

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

enum class RefusalKind { None, Limit, Block };

// What the page shows that may tell a refusal.
struct PageSignals {
    std::vector<std::string> alerts;  // texts of alert/status/live regions
    std::string title;
    std::string page_text;  // body text, only on a page without the prompt box
    int status = 0;         // HTTP status of the page's own load, 0 when unknown
};

// One script call. Throws the browser's errors (a gone browser must be seen).
PageSignals read_page_signals(webdriver::Browser& driver);

// Sorts one text: block words first, since a block notice may also say "try again".
RefusalKind classify_text(const std::string& text);
// The strongest refusal the page shows among alerts not already counted in
// `before` (the alerts shown before Create), its title and its status.
RefusalKind classify_refusal(const PageSignals& now, const PageSignals& before);
// The text that told it, for the record and the log.
std::string refusal_text(const PageSignals& now, const PageSignals& before);

const char* refusal_key(RefusalKind k);

}  // namespace clipmill::runs
