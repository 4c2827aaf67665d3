/*
 * Streams a URL's body into a partial file, hashing it on the way, and moves it over the target
 * once the checks pass. download_file takes the target's lock and calls transfer, which gives one
 * Transfer to libcurl. The callbacks run inside curl_easy_perform on the calling thread, so they
 * share that object without a lock. A callback that aborts first records its reason there, and
 * transfer reads it before libcurl's own code. http_download reduces the outcome to a log line and
 * a bool.
 */
#include "media/download.hpp"

#include <curl/curl.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "media/part_file.hpp"
#include "media/replace_file.hpp"

namespace clipmill::media {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void curl_init_once() {
    // A second thread arriving during the first call waits in call_once, so no handle is created
    // before the global set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One download per target at a time: a regeneration may fetch the prompt the
// batch run is fetching, and the two must never write one partial file.
std::shared_ptr<std::mutex> lock_for_target(const fs::path& target) {
    static std::mutex registry_mutex;
    // Weak pointers let a mutex live just as long as some download holds it. The sweep below drops
    // the dead entries on each call, so the map does not grow with every file ever fetched.
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key_path = fs::absolute(target, ec);
    if (ec) key_path = target;
    // Normalizing makes different spellings of one path share a lock: "out/./a.mp4" and
    // "out/a.mp4" give the same key.
    const std::string key = u8string(key_path.lexically_normal());

    std::lock_guard guard(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    // The entry may be new, or its last holder may have let go since the sweep, because holders
    // release without registry_mutex. Both cases give null here and get a fresh mutex.
    std::shared_ptr<std::mutex> m = registry[key].lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        registry[key] = m;
    }
    return m;
}

// libcurl hands the body over in pieces no larger than its receive buffer,
// which is set well below one chunk, so each piece is written as it comes and
// memory stays bounded by that buffer whatever the size of the video.
constexpr long RECEIVE_BUFFER_BYTES = 512 * 1024;
static_assert(RECEIVE_BUFFER_BYTES <= static_cast<long>(DOWNLOAD_CHUNK_BYTES));

// State of one transfer, living on transfer's stack while libcurl holds a raw pointer to it.
// `curl` and `options` are borrowed. `file` stays empty until the first accepted piece of the
// body, so an empty one afterwards means nothing was stored.
struct Transfer {
    CURL* curl = nullptr;
    fs::path part_path;
    std::optional<PartFile> file;
    curl_off_t received = 0;
    std::string error;  // why we aborted the transfer ourselves
    DownloadFailure failure = DownloadFailure::None;  // its kind, with `error`
    std::error_code local_error;
    std::chrono::seconds timeout{};
    const DownloadOptions* options = nullptr;
    Sha256 digest;
    Clock::time_point last_report{};
    Clock::time_point last_activity = Clock::now();
    // Starts at -1 so that the first progress call, even with 0 bytes, counts as a change and
    // restarts the clock.
    curl_off_t last_dlnow = -1;
    curl_off_t last_connect_us = 0;

    void local_failure(const std::system_error& e) {
        error = e.what();
        failure = DownloadFailure::LocalWrite;
        local_error = e.code();
    }
};

bool starts_with_https(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

bool is_error_status(long code) { return code >= 400 && code <= 599; }

// A server error, a time-out or a rate limit may pass; any other 4xx is the
// address's answer for good.
DownloadFailure status_failure(long code) {
    // So 503, 408 and 429 may be tried again, while 403 and 404 are final.
    if (code >= 500 || code == 408 || code == 429) return DownloadFailure::Transient;
    return DownloadFailure::Permanent;
}

// libcurl ends the transfer when the returned count differs from the count it handed over. Each
// failure therefore sets its reason and returns 0; for an empty piece, 0 is the matching count and
// is no failure.
size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    t.last_activity = Clock::now();
    if (n == 0) return 0;
    if (!t.file) {
        // The status is known by the first byte of the body; an error status
        // never opens the partial file.
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        if (is_error_status(code)) {
            t.error = "HTTP " + std::to_string(code);
            t.failure = status_failure(code);
            return 0;
        }
        try {
            t.file.emplace(t.part_path);
        } catch (const std::system_error& e) {
            t.local_failure(e);
            return 0;
        }
    }
    const std::int64_t limit = t.options->max_bytes;
    // Counted before writing, so the file never exceeds the limit. With a limit of 100 and 90
    // received, a piece of 10 passes and one of 11 ends the transfer. This also covers a body
    // whose length was not announced.
    if (limit >= 0 && t.received + static_cast<curl_off_t>(n) > limit) {
        t.error = "larger than " + std::to_string(limit) + " bytes";
        t.failure = DownloadFailure::Permanent;
        return 0;
    }
    try {
        t.file->write(data, n);
    } catch (const std::system_error& e) {
        t.local_failure(e);
        return 0;
    }
    // Hashed and counted only after the write succeeded, so digest, byte count and file describe
    // the same bytes.
    t.digest.update(data, n);
    t.received += static_cast<curl_off_t>(n);
    return n;
}

// Header lines do not move the body count that on_progress watches, so the clock is restarted
// here. The full size must be returned, or libcurl aborts.
size_t on_header(char*, size_t size, size_t nmemb, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * nmemb;
}

// The limit is on each wait for data: the clock restarts with every byte,
// header line and new connection, so a slow but moving transfer never ends
// here, however long it takes.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // libcurl also calls this while no data moves, about once a second, so a cancel is noticed
    // during a stall. Returning non-zero aborts the transfer.
    if (t.options->cancel && t.options->cancel->load()) {
        t.error = "cancelled";
        t.failure = DownloadFailure::Cancelled;
        return 1;
    }
    // The 250 ms gap allows at most four reports a second. The last bytes may go unreported, so a
    // caller must not take a missing final report as an unfinished download. libcurl gives 0 for
    // an unknown total, passed on as -1.
    if (t.options->on_progress && dlnow > 0 && now - t.last_report >= std::chrono::milliseconds(250)) {
        t.last_report = now;
        t.options->on_progress(static_cast<std::int64_t>(dlnow), dltotal > 0 ? static_cast<std::int64_t>(dltotal) : -1);
    }
    if (dlnow != t.last_dlnow) {
        t.last_dlnow = dlnow;
        t.last_activity = now;
        return 0;
    }
    // A new connection, as after a redirect to another host, changes the connect time while the
    // byte count may stand still. It counts as activity, so the new host does not inherit the old
    // one's silence.
    curl_off_t connect_us = 0;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK &&
        connect_us != t.last_connect_us) {
        t.last_connect_us = connect_us;
        t.last_activity = now;
    }
    // With a timeout of 30 s, a byte every 20 s keeps the transfer alive for hours, but one gap of
    // over 30 s ends it at the next call.
    if (now - t.last_activity > t.timeout) {
        t.error = "no data received for " + std::to_string(t.timeout.count()) + " s";
        t.failure = DownloadFailure::Transient;
        return 1;
    }
    return 0;
}

// libcurl copies the URL but keeps the raw pointers to `t` and `errbuf`, so both must outlive
// curl_easy_perform.
void set_options(CURL* curl, Transfer& t, const std::string& url, char* errbuf) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Without this, libcurl may use signals to time out name look-ups, which does not suit a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    const bool https_only = t.options->https_only;
#if LIBCURL_VERSION_NUM >= 0x075500
    // The first address and the redirects have separate lists. Both must be set, or an https
    // address could lead on to plain http.
    const char* protocols = https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
    const long protocols = https_only ? static_cast<long>(CURLPROTO_HTTPS)
                                      : static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
    if (!t.options->ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, t.options->ca_file.c_str());
    // A body announced as too large is refused before its first byte.
    if (t.options->max_bytes >= 0) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.options->max_bytes));
    }
    // The first option checks the certificate chain, the second that the certificate names this
    // host; either alone would accept a wrong server.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32) && LIBCURL_VERSION_NUM >= 0x074700
    // Trust what Windows trusts, whichever TLS back end libcurl was built with.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Clipmill/0.1");
    // Adding a cookie this way also turns on libcurl's cookie engine, which then picks the cookies
    // that fit each host.
    for (const auto& line : t.options->cookies) curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    // Bounds the connection phase only. No limit on the whole transfer is set; stalls after that
    // are left to on_progress.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default. Without this line neither cancelling nor the stall limit
    // would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
}

// Runs the transfer into the partial file and moves it over the target.
DownloadResult transfer(const std::string& url, const fs::path& target, const fs::path& part,
                        const DownloadOptions& options) {
    DownloadResult r;
    // Fills the shared result and returns a copy, so a local_error set before the call is carried
    // along.
    auto fail = [&r](DownloadFailure kind, std::string error) {
        r.failure = kind;
        r.error = std::move(error);
        return r;
    };
    curl_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail(DownloadFailure::Transient, "cannot start the HTTP client");

    Transfer t;
    t.curl = curl.get();
    t.part_path = part;
    t.timeout = options.timeout;
    t.options = &options;
    char errbuf[CURL_ERROR_SIZE] = {};
    set_options(curl.get(), t, url, errbuf);

    const CURLcode rc = curl_easy_perform(curl.get());

    // Must come before the test of rc: a callback's abort shows there only as a general write or
    // abort error, and a cancel would be taken for a failure that may pass.
    if (!t.error.empty()) {
        r.local_error = t.local_error;
        return fail(t.failure == DownloadFailure::None ? DownloadFailure::Transient : t.failure, t.error);
    }
    if (rc != CURLE_OK) {
        const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_FILESIZE_EXCEEDED) {
            // Same words and kind as in on_body, so a caller sees one outcome whether the size was
            // announced or counted.
            return fail(DownloadFailure::Permanent, "larger than " + std::to_string(options.max_bytes) + " bytes");
        }
        if (rc == CURLE_UNSUPPORTED_PROTOCOL && options.https_only) {
            return fail(DownloadFailure::Permanent, "only https is allowed here: " + text);
        }
        // Bad addresses and refused protocols stay bad; everything else
        // (connection, TLS hand-shake, a cut transfer) may pass.
        const bool lasting = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL;
        return fail(lasting ? DownloadFailure::Permanent : DownloadFailure::Transient, text);
    }

    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    // An error status without a body never reaches on_body, and libcurl reports it as a success,
    // so the status is tested again here.
    if (is_error_status(code)) return fail(status_failure(code), "HTTP " + std::to_string(code));
    if (t.received == 0 || !t.file) {
        return fail(DownloadFailure::Transient, "HTTP " + std::to_string(code) + " with an empty body");
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An unannounced length reads as -1 and skips this test. With 1000 announced, 900 received is
    // a cut body.
    if (announced >= 0 && t.received < announced) {
        return fail(DownloadFailure::Transient, "body ended after " + std::to_string(t.received) + " of " +
                                                    std::to_string(announced) + " bytes");
    }
    try {
        // Committed before the check and the move, since both reach the file by its path and need
        // all of its bytes there.
        t.file->commit();
    } catch (const std::system_error& e) {
        r.local_error = e.code();
        return fail(DownloadFailure::LocalWrite, e.what());
    }
    if (options.check) {
        if (auto problem = options.check(part)) return fail(DownloadFailure::Transient, *problem);
    }

    // From here the body is whole and what was asked for: it is never thrown
    // away, even when the target cannot take it.
    const PlacedFile placed = replace_or_keep_aside(part, target, options.replace_patience, options.cancel);
    // `failure` stays None here, so ok() holds and download_file does not delete anything. Callers
    // that need the file at its target must look at kept_as as well.
    if (!placed.at_target()) {
        r.kept_as = u8string(placed.path);
        r.replace_error = placed.error;
    }
    r.bytes = static_cast<std::int64_t>(t.received);
    r.sha256 = t.digest.hex_digest();
    return r;
}

}  // namespace

std::string partial_path_for(const std::string& save_path) { return save_path + partial_suffix(); }

bool DownloadResult::storage_exhausted() const {
    // The media:: prefix is needed: the bare name would find this member function instead of the
    // free one.
    return failure == DownloadFailure::LocalWrite && media::storage_exhausted(local_error);
}

DownloadResult download_file(const std::string& url, const std::string& save_path, const DownloadOptions& options) {
    DownloadResult result;
    try {
        const fs::path target = u8path(save_path);
        const fs::path part = u8path(partial_path_for(save_path));
        // Held from before the partial file is made until a failed one is removed, because all
        // downloads of this target in the process share one partial path. The pointer is declared
        // before the guard, so the mutex is unlocked before it can be destroyed.
        const auto target_lock = lock_for_target(target);
        std::lock_guard hold(*target_lock);
        if (options.https_only && !starts_with_https(url)) {
            result.failure = DownloadFailure::Permanent;
            result.error = "only https is allowed here: " + url;
            return result;
        }
        // The inner try keeps an exception, such as one from the caller's check, from skipping the
        // removal of the partial file below.
        try {
            result = transfer(url, target, part, options);
        } catch (const std::exception& e) {
            result.failure = DownloadFailure::Transient;
            result.error = e.what();
        } catch (...) {
            result.failure = DownloadFailure::Transient;
            result.error = "unknown error";
        }
        if (!result.ok()) {
            std::error_code ignored;
            // The error code form does not throw. A partial file that was never made, or cannot be
            // removed, leaves the reported failure unchanged.
            fs::remove(part, ignored);
        }
    } catch (const std::exception& e) {
        // Reached when the work around the transfer throws, such as path conversion or locking. An
        // error text already set is kept.
        result.failure = DownloadFailure::Transient;
        if (result.error.empty()) result.error = e.what();
    } catch (...) {
        result.failure = DownloadFailure::Transient;
        if (result.error.empty()) result.error = "unknown error";
    }
    return result;
}

bool http_download(const std::string& url, const std::string& save_path, LogSink& logger, const std::string& who,
                   std::chrono::seconds timeout) {
    DownloadOptions options;
    options.timeout = timeout;
    const DownloadResult r = download_file(url, save_path, options);
    // download_file counts a body kept aside as a success. Here it gives false, because true
    // promises the new file at save_path; the log names the kept file so that it can be found.
    if (r.ok() && !r.kept_as.empty()) {
        logger.log("[" + who + "] HTTP download lỗi: " + r.replace_error + "; kept as " +
                   u8string(u8path(r.kept_as).filename()));
        return false;
    }
    if (r.ok()) {
        logger.log("[" + who + "] Tải xong: " + u8string(u8path(save_path).filename()));
        return true;
    }
    logger.log("[" + who + "] HTTP download lỗi: " + r.error);
    return false;
}

}  // namespace clipmill::media
