// Browser errors: one base, a timeout kind and every other kind.
#pragma once
#include <stdexcept>
#include <string>

namespace clipmill::webdriver {

class BrowserError : public std::runtime_error {
public:
    // `code` is the W3C error code ("no such element", "stale element reference",
    // "invalid session id", ...) or one of ours ("session lost" for a quit browser).
    BrowserError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// A wait ran out of time (also raised by the system itself with its own text).
class TimeoutError : public BrowserError {
public:
    explicit TimeoutError(const std::string& message) : BrowserError("timeout", message) {}
};

}  // namespace clipmill::webdriver
