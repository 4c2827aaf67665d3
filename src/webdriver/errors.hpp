// Browser errors: one base, a timeout kind and every other kind.
#pragma once
#include <stdexcept>
#include <string>

namespace clipmill::webdriver {

// Our own code for a browser that is gone: quit() was called, or the driver
// can no longer be reached. Told apart from the W3C codes so a caller can see
// that retrying on this handle is pointless.
inline constexpr const char* SESSION_LOST = "session lost";
// Our own code for a reply that is not W3C WebDriver JSON.
inline constexpr const char* INVALID_REPLY = "invalid reply";

class BrowserError : public std::runtime_error {
public:
    // `code` is the W3C error code ("no such element", "stale element reference",
    // "invalid session id", ...) or one of ours ("session lost" for a quit browser).
    BrowserError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

    // The browser or its driver is gone (ours, or the driver's own words for it).
    bool session_lost() const {
        return code_ == SESSION_LOST || code_ == "invalid session id" || code_ == "disconnected";
    }

private:
    std::string code_;
};

// A wait ran out of time (also raised by the system itself with its own text).
class TimeoutError : public BrowserError {
public:
    explicit TimeoutError(const std::string& message) : BrowserError("timeout", message) {}
};

// The profile folder is held by another browser start of this program (this
// process or another): a run, a window or a sign-in on the same profile.
class ProfileLockedError : public BrowserError {
public:
    explicit ProfileLockedError(const std::string& message) : BrowserError("profile locked", message) {}
};

}  // namespace clipmill::webdriver
