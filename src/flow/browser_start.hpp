// Starting Chrome on the kept profile, and waiting for the user's sign-in.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"
#include "core/settings.hpp"
#include "flow/flow_site.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

enum class Platform { Windows, Linux, MacOS };
// The platform this program was built for.
Platform this_platform();
// Whether this process runs with the effective user id 0 (never on Windows).
bool running_as_root();

// No value or a blank text: no value. Else the trimmed text, with "http://"
// in front unless it holds "://" already.
std::optional<std::string> normalize_proxy(const std::optional<std::string>& proxy);

// The switch list Chrome is started with, in its fixed order. On Linux as
// root "--no-sandbox" is added last (Chrome refuses to start otherwise).
std::vector<std::string> uc_switches(const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy,
                                     bool headless, bool use_gpu, Platform platform, bool as_root);

// The lock file that one browser start of this program holds on a profile
// while its browser lives: "<profile>.lock" beside the profile folder.
std::filesystem::path profile_lock_path(const std::filesystem::path& profile_dir);

// Chrome with this platform's switch list and a 120 s page-load limit (a
// failure to set that is ignored), found with its matching chromedriver
// (fetched when none is at hand). The profile is locked first: the returned
// browser holds the lock until it quits, and a start on a profile that a
// browser of this program holds throws webdriver::ProfileLockedError ("Profile
// {name} đang được một phiên Clipmill khác dùng."). A Chrome that a killed
// program left on the profile is ended first. Lines about the driver go to
// `log` (standard output when null). Throws webdriver::BrowserError when
// Chrome or its driver cannot be started.
std::shared_ptr<webdriver::Browser> make_uc_driver(const std::filesystem::path& profile_dir,
                                                   const std::optional<std::string>& proxy, bool headless,
                                                   bool use_gpu, LogSink* log = nullptr,
                                                   const std::string& who = PROFILE_NAME);

// Flow's address could not be opened for a sign-in (no network, a refused
// connection, an unknown host): "Không mở được Flow: <the browser's error>".
class FlowUnreachable : public webdriver::BrowserError {
public:
    explicit FlowUnreachable(const webdriver::BrowserError& e);
};

// Opens Flow where the description in force begins, for a sign-in. Throws
// FlowUnreachable when the browser cannot load it (a net::ERR_… error but an
// aborted load). Another complaint of the driver (a slow load, a frame that
// a redirect detached) is logged as "[who] Lỗi điều hướng: …" and left to the
// wait, since the page may still be or become Flow's; so is a lost browser,
// whose error the wait's first look throws.
void open_flow_for_sign_in(webdriver::Browser& b, const FlowSite& site, LogSink& log, const std::string& who);

// Returns once Flow's page is reached, looking every `pause`: a page that a
// description in force recognises by its page mark, at an address away from
// Google's sign-in pages. On a page with an entry link that is the way in,
// not Flow: the link is clicked (into a second tab when it opens one), and
// Flow is reached at the description's app address or on a page it
// recognises elsewhere; Google's sign-in may stand before the entry page or
// between it and Flow. A page that is neither (an error page, another site)
// keeps the wait going. Entry lines are logged under `who`. Throws
// webdriver::TimeoutError "Hết thời gian chờ đăng nhập." at the limit, at
// once when the limit is zero or less; browser errors pass.
void wait_until_signed_in(webdriver::Browser& b, const FlowSite& site, LogSink& log, const std::string& who,
                          std::chrono::seconds timeout = std::chrono::seconds(TIMEOUT_LOGIN),
                          std::chrono::milliseconds pause = std::chrono::seconds(1));

// Returns once the browser's address is away from Google's sign-in pages
// (is_sign_in_address no longer holds), looking every `pause`, whatever page
// that is; for a caller that enters Flow itself and only asks whether it was
// sent to sign in. Throws webdriver::TimeoutError "Hết thời gian chờ đăng
// nhập." at the limit, at once when the limit is zero or less; browser
// errors pass.
void wait_until_off_sign_in(webdriver::Browser& b, const FlowSite& site, std::chrono::seconds timeout,
                            std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace clipmill::flow
