// libcurl easy API, one handle per Wire: the connection to the driver stays
// open between commands, which keeps a command to a single round trip.
#include "webdriver/wire.hpp"

#include <curl/curl.h>

#include <mutex>

namespace clipmill::webdriver {

namespace {

// Commands that load a page wait for the driver's own page-load limit (at most
// a few minutes); this only catches a driver that stopped answering at all.
constexpr long DEFAULT_REQUEST_TIMEOUT_MS = 300'000;
// Loopback connects either succeed at once or are refused; a long connect
// timeout would only delay noticing a dead driver.
constexpr long DEFAULT_CONNECT_TIMEOUT_MS = 3'000;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_data(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// Called by libcurl while a transfer runs (at least about once a second even
// when no data moves): a non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort && abort->load() ? 1 : 0;
}

}  // namespace

[[noreturn]] void throw_w3c_error(const std::string& code, const std::string& message) {
    if (code == "timeout") throw TimeoutError(message);
    throw BrowserError(code, message);
}

nlohmann::json parse_reply(long http_status, std::string_view body) {
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    const std::string status = std::to_string(http_status);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("value")) {
        std::string head(body.substr(0, 200));
        throw BrowserError(INVALID_REPLY, "reply is not WebDriver JSON (HTTP " + status + "): " + head);
    }
    nlohmann::json& value = doc["value"];
    if (http_status >= 200 && http_status < 300) return std::move(value);
    if (!value.is_object() || !value.contains("error") || !value["error"].is_string()) {
        throw BrowserError(INVALID_REPLY, "error reply without an error code (HTTP " + status + ")");
    }
    std::string message;
    if (auto it = value.find("message"); it != value.end() && it->is_string()) message = it->get<std::string>();
    throw_w3c_error(value["error"].get<std::string>(), message);
}

Wire::Wire(std::string base_url, const std::atomic<bool>* abort)
    : base_url_(std::move(base_url)), abort_(abort), curl_(nullptr), headers_(nullptr) {
    global_init();
    CURL* h = curl_easy_init();
    if (!h) throw BrowserError(SESSION_LOST, "cannot create an HTTP handle");
    curl_ = h;
    curl_slist* hs = nullptr;
    hs = curl_slist_append(hs, "Content-Type: application/json; charset=utf-8");
    hs = curl_slist_append(hs, "Accept: application/json");
    // Without this libcurl holds larger bodies back for a "100 Continue" that
    // the driver never sends, adding a second to such commands.
    hs = curl_slist_append(hs, "Expect:");
    headers_ = hs;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    // The driver is on loopback: a proxy from the environment must never sit
    // between us and it.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply_);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort_));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, DEFAULT_REQUEST_TIMEOUT_MS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, DEFAULT_CONNECT_TIMEOUT_MS);
}

Wire::~Wire() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void Wire::set_request_timeout(std::chrono::milliseconds t) {
    curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_TIMEOUT_MS, static_cast<long>(t.count()));
}

void Wire::set_connect_timeout(std::chrono::milliseconds t) {
    curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.count()));
}

nlohmann::json Wire::get(std::string_view path) { return call("GET", path, nullptr); }

nlohmann::json Wire::post(std::string_view path, const nlohmann::json& body) {
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return call("POST", path, &text);
}

nlohmann::json Wire::del(std::string_view path) { return call("DELETE", path, nullptr); }

nlohmann::json Wire::call(const char* method, std::string_view path, const std::string* body) {
    if (abort_ && abort_->load()) throw BrowserError(SESSION_LOST, BROWSER_CLOSED_MESSAGE);
    CURL* h = static_cast<CURL*>(curl_);
    const std::string url = base_url_ + std::string(path);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (body) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string_view(method) == "GET" ? nullptr : method);
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    reply_.clear();
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (abort_ && abort_->load()) throw BrowserError(SESSION_LOST, BROWSER_CLOSED_MESSAGE);
    if (rc != CURLE_OK) {
        std::string what = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw BrowserError(SESSION_LOST, "cannot reach the browser driver: " + what);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return parse_reply(status, reply_);
}

}  // namespace clipmill::webdriver
