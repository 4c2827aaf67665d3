// The waits: poll on a monotonic clock at a short interval. A missing or
// stale element is the normal "not yet"; every other error (a quit browser
// first of all) ends the wait at once.
#include <thread>

#include "webdriver/browser.hpp"

namespace clipmill::webdriver {

namespace {

using clock = std::chrono::steady_clock;
// Short against the smallest limit the program waits with (0.8 s).
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

bool is_not_yet(const BrowserError& e) {
    return e.code() == "no such element" || e.code() == "stale element reference";
}

std::string describe(const By& by) {
    switch (by.kind) {
        case By::Kind::XPath: return "xpath " + by.value;
        case By::Kind::LinkText: return "link text " + by.value;
        case By::Kind::PartialLinkText: return "partial link text " + by.value;
    }
    return by.value;
}

// Calls `attempt` until it yields a value or the limit passes; one attempt
// is always made, even with a limit of zero.
template <typename Attempt>
auto poll_until(std::chrono::milliseconds timeout, const std::string& what, Attempt attempt) {
    const auto deadline = clock::now() + timeout;
    for (;;) {
        if (auto got = attempt()) return *got;
        const auto now = clock::now();
        if (now >= deadline) {
            throw TimeoutError("timed out after " + std::to_string(timeout.count()) + " ms waiting for " + what);
        }
        std::this_thread::sleep_for(std::min<clock::duration>(POLL_INTERVAL, deadline - now));
    }
}

Element find_first(Browser& b, const By& by, const std::optional<Element>& root) {
    return root ? b.find_from(*root, by) : b.find(by);
}

}  // namespace

Element wait_clickable(Browser& b, const By& by, std::chrono::milliseconds timeout, const std::optional<Element>& root) {
    return poll_until(timeout, describe(by) + " to be clickable", [&]() -> std::optional<Element> {
        try {
            // The first match only: a hidden first match is waited on, never
            // skipped for a later visible one.
            const Element e = find_first(b, by, root);
            if (b.is_displayed(e) && b.is_enabled(e)) return e;
        } catch (const BrowserError& err) {
            if (!is_not_yet(err)) throw;
        }
        return std::nullopt;
    });
}

Element wait_present(Browser& b, const By& by, std::chrono::milliseconds timeout, const std::optional<Element>& root) {
    return poll_until(timeout, describe(by) + " to be present", [&]() -> std::optional<Element> {
        try {
            return find_first(b, by, root);
        } catch (const BrowserError& err) {
            if (!is_not_yet(err)) throw;
        }
        return std::nullopt;
    });
}

void wait_window_count(Browser& b, std::size_t n, std::chrono::milliseconds timeout) {
    poll_until(timeout, std::to_string(n) + " windows", [&]() -> std::optional<bool> {
        if (b.window_handles().size() == n) return true;
        return std::nullopt;
    });
}

void wait_url_contains(Browser& b, const std::string& part, std::chrono::milliseconds timeout) {
    poll_until(timeout, "the address to contain " + part, [&]() -> std::optional<bool> {
        if (b.current_url().find(part) != std::string::npos) return true;
        return std::nullopt;
    });
}

}  // namespace clipmill::webdriver
