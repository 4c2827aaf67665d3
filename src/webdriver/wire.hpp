// HTTP + JSON to a WebDriver server: one libcurl easy handle whose connection
// is kept alive between commands, and replies checked against the W3C shape.
#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webdriver/errors.hpp"

namespace clipmill::webdriver {

class Wire {
public:
    // `abort` (may be null) is watched during every transfer: once it is true
    // the transfer under way stops and every call throws BrowserError(SESSION_LOST).
    explicit Wire(std::string base_url, const std::atomic<bool>* abort = nullptr);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // Each returns the reply's `value`; throws BrowserError (TimeoutError for
    // the W3C "timeout" code) for an error reply, SESSION_LOST when the server
    // cannot be reached, INVALID_REPLY when the reply is not W3C JSON.
    nlohmann::json get(std::string_view path);
    nlohmann::json post(std::string_view path, const nlohmann::json& body);
    nlohmann::json del(std::string_view path);

    // Limit of one whole request (0: none) and of making the connection.
    void set_request_timeout(std::chrono::milliseconds t);
    void set_connect_timeout(std::chrono::milliseconds t);

    const std::string& base_url() const { return base_url_; }

private:
    nlohmann::json call(const char* method, std::string_view path, const std::string* body);

    std::string base_url_;
    const std::atomic<bool>* abort_;
    void* curl_;    // CURL*
    void* headers_; // curl_slist*
    std::string reply_;
};

// The W3C reply rules: JSON with a `value`; a non-2xx reply carries
// value.error and value.message. Returns `value` or throws as Wire does.
nlohmann::json parse_reply(long http_status, std::string_view body);

// Throws the error for a W3C code: TimeoutError for "timeout", else BrowserError.
[[noreturn]] void throw_w3c_error(const std::string& code, const std::string& message);

// The message of the SESSION_LOST error a quit browser gives.
inline constexpr const char* BROWSER_CLOSED_MESSAGE = "the browser has been closed";

}  // namespace clipmill::webdriver
