// The browser start (switch list, page-load limit) and the sign-in wait.
#include "flow/browser_start.hpp"

#include <iostream>
#include <system_error>
#include <thread>

#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "flow/flow_pages.hpp"
#include "flow/page_recognition.hpp"
#include "webdriver/chrome_finder.hpp"
#include "webdriver/profile_owner.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace clipmill::flow {

namespace {
constexpr auto PAGE_LOAD_LIMIT = std::chrono::seconds(120);
constexpr const char* SIGN_IN_TIMEOUT_TEXT = "Hết thời gian chờ đăng nhập.";
}  // namespace

Platform this_platform() {
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

bool running_as_root() {
#if defined(_WIN32)
    return false;
#else
    return ::geteuid() == 0;
#endif
}

std::optional<std::string> normalize_proxy(const std::optional<std::string>& proxy) {
    if (!proxy || proxy->empty()) return std::nullopt;
    std::string p = text::trim(*proxy);
    if (p.empty()) return std::nullopt;
    if (p.find("://") != std::string::npos) return p;
    return "http://" + p;
}

std::vector<std::string> uc_switches(const std::filesystem::path& profile_dir, const std::optional<std::string>& proxy,
                                     bool headless, bool use_gpu, Platform platform, bool as_root) {
    std::vector<std::string> s = {
        "--user-data-dir=" + u8string(profile_dir),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-notifications",
        "--disable-popup-blocking",
        "--disable-dev-shm-usage",
        // Headless Chromium shows pages an 800x600 screen, which no person's
        // browser has: a headless start gets a common desktop screen and a
        // window that fills it. A headed Chrome shows the real screen, so
        // nothing is added there.
        headless ? "--window-size=1920,1080" : "--window-size=1440,1600",
    };
    if (headless) {
        s.push_back("--headless=new");
        s.push_back("--screen-info={1920x1080}");
    }
    if (use_gpu) {
        for (const char* g : {"--enable-gpu", "--ignore-gpu-blocklist", "--enable-accelerated-video-decode",
                              "--enable-accelerated-video-encode", "--enable-zero-copy"}) {
            s.push_back(g);
        }
        switch (platform) {
            case Platform::Windows:
                s.push_back("--use-gl=angle");
                s.push_back("--use-angle=d3d11");
                break;
            case Platform::Linux: s.push_back("--use-gl=egl"); break;
            case Platform::MacOS: s.push_back("--use-gl=metal"); break;
        }
    } else {
        s.push_back("--disable-gpu");
    }
    if (auto p = normalize_proxy(proxy)) s.push_back("--proxy-server=" + *p);
    if (platform == Platform::Linux && as_root) s.push_back("--no-sandbox");
    return s;
}

namespace {

constexpr const char* PROFILE_IN_USE_TEXT =
    "Profile đang được một cửa sổ Chrome khác dùng (ví dụ trình duyệt đăng nhập). Hãy đóng nó rồi thử lại.";

// The driver's error texts run over several lines; a log line is one line.
std::string one_line(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text::trim(text.substr(start, end - start));
        if (!part.empty()) out += (out.empty() ? "" : " — ") + part;
        start = end + 1;
    }
    return out;
}

class StdoutLog final : public LogSink {
public:
    void log(const std::string& msg) override { std::cout << msg << std::endl; }
};

std::shared_ptr<FileLock> lock_profile(const std::filesystem::path& profile_dir) {
    std::unique_ptr<FileLock> lock;
    try {
        lock = FileLock::try_acquire(profile_lock_path(profile_dir));
    } catch (const std::system_error& e) {
        throw webdriver::BrowserError("session not created", std::string("Không khóa được profile: ") + e.what());
    }
    if (!lock) {
        throw webdriver::ProfileLockedError("Profile " + u8string(profile_dir.filename()) +
                                            " đang được một phiên Clipmill khác dùng.");
    }
    return lock;
}

}  // namespace

std::filesystem::path profile_lock_path(const std::filesystem::path& profile_dir) {
    std::filesystem::path p = profile_dir;
    p += ".lock";
    return p;
}

std::shared_ptr<webdriver::Browser> make_uc_driver(const std::filesystem::path& profile_dir,
                                                   const std::optional<std::string>& proxy, bool headless,
                                                   bool use_gpu, LogSink* log, const std::string& who) {
    StdoutLog stdout_log;
    if (!log) log = &stdout_log;
    // Before anything else: a second start on the profile would attach its
    // driver to the first one's browser and, on its quit, close it.
    std::shared_ptr<FileLock> lock = lock_profile(profile_dir);
    webdriver::end_orphaned_chrome(profile_dir, log, who);

    const webdriver::ChromeInstall chrome = webdriver::find_chrome();
    const webdriver::DriverChoice driver = webdriver::resolve_chromedriver(chrome, log, who);

    webdriver::StartOptions o;
    o.chrome_args = uc_switches(profile_dir, proxy, headless, use_gpu, this_platform(), running_as_root());
    o.chrome_binary = chrome.path;
    o.chromedriver = driver.path;
    o.held_until_quit = lock;
    std::shared_ptr<webdriver::Browser> b;
    try {
        b = webdriver::Browser::start(o);
    } catch (const webdriver::BrowserError& e) {
        // Chrome refuses a second instance on a profile folder that another
        // Chrome holds (one the user started, say), and the driver only
        // reports that Chrome exited; the lock tells the user why.
        if (webdriver::profile_held_by_live_chrome(profile_dir))
            throw webdriver::BrowserError(e.code(), std::string(PROFILE_IN_USE_TEXT) + " — " + one_line(e.what()));
        throw;
    }
    try {
        b->set_page_load_timeout(PAGE_LOAD_LIMIT);
    } catch (const webdriver::BrowserError&) {
        // The browser works without the limit; navigation then waits as long
        // as the driver's own default.
    }
    return b;
}

bool is_sign_in_address(const FlowSite& site, const std::string& url) {
    const std::string lowered = text::to_lower(url);
    auto holds = [&](const std::string& word) { return !word.empty() && text::contains(lowered, text::to_lower(word)); };
    if (holds(site.account_host) || holds(site.page->addresses.sign_in_host)) return true;
    for (const auto& word : site.page->values(Role::SignedOut)) {
        if (holds(word)) return true;
    }
    return false;
}

namespace {

// The driver's error without its "(Session info: chrome=…)" line, which
// tells the user nothing about the address.
std::string without_session_info(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!text::contains(line, "(Session info:")) kept += line + "\n";
        start = end + 1;
    }
    return kept;
}

}  // namespace

FlowUnreachable::FlowUnreachable(const webdriver::BrowserError& e)
    : BrowserError(e.code(), std::string("Không mở được Flow: ") + one_line(without_session_info(e.what()))) {}

void open_flow_for_sign_in(webdriver::Browser& b, const FlowSite& site, LogSink& log, const std::string& who) {
    try {
        b.navigate(site.start_url(*site.page));
    } catch (const webdriver::BrowserError& e) {
        // The network's own failures (a refused connection, an unknown host)
        // mean the address cannot be loaded. An aborted load was replaced by
        // another one, and the driver's other complaints (a frame detached
        // by a redirect, a slow load) leave a page that may well be Flow's:
        // the wait looks at it. A browser the user closed meanwhile is the
        // wait's to report, as when it is closed later.
        const std::string what = e.what();
        if (text::contains(what, "net::ERR_") && !text::contains(what, "net::ERR_ABORTED")) throw FlowUnreachable(e);
        log.log("[" + who + "] Lỗi điều hướng: " + one_line(what));
    }
}

namespace {

// Whether the address is where the description's app lives ("/fx/flow").
bool at_app(const PageDescription& page, const std::string& url) {
    return !page.addresses.app.empty() && text::contains(url, page.addresses.app);
}

// The description recognising the page now; none while a script on a page
// still loading timed out.
std::optional<std::size_t> page_now(webdriver::Browser& b,
                                    const std::vector<std::shared_ptr<const PageDescription>>& pages) {
    try {
        return recognise_page_now(b, pages);
    } catch (const webdriver::TimeoutError&) {
        return std::nullopt;
    }
}

}  // namespace

void wait_until_signed_in(webdriver::Browser& b, const FlowSite& site, LogSink& log, const std::string& who,
                          std::chrono::seconds timeout, std::chrono::milliseconds pause) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    const auto pages = site.pages();
    // The entry this wait followed: the description whose link it clicked,
    // and the address of the page the link was on.
    std::shared_ptr<const PageDescription> entered;
    std::string entered_from;
    // An entry page whose link could not be clicked is not tried again at
    // the same address: each try logs its lines, once a second otherwise.
    std::string entry_failed_at;
    for (;;) {
        bool look_again_now = false;
        const std::string url = b.current_url();
        if (!is_sign_in_address(site, url)) {
            const auto found = page_now(b, pages);
            // Past the entry, Flow's own pages may carry no mark of the
            // about page's; its app address tells them.
            if (entered && (at_app(*entered, url) || (found && url != entered_from))) return;
            if (found) {
                const auto& page = pages[*found];
                if (!page->has(Role::EntryLink) || at_app(*page, url)) return;
                // The about page is where Flow is entered, not Flow: a
                // signed-out profile is sent to sign in only by the entry.
                if (url != entry_failed_at) {
                    try {
                        click_create_with_flow(b, *page, log, who, std::chrono::seconds(2));
                        entered = page;
                        entered_from = url;
                        look_again_now = true;
                    } catch (const webdriver::TimeoutError&) {
                        entry_failed_at = url;
                    }
                }
            }
        }
        if (!look_again_now) std::this_thread::sleep_for(pause);
        if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    }
}

void wait_until_off_sign_in(webdriver::Browser& b, const FlowSite& site, std::chrono::seconds timeout,
                            std::chrono::milliseconds pause) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    for (;;) {
        if (!is_sign_in_address(site, b.current_url())) return;
        std::this_thread::sleep_for(pause);
        if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    }
}

}  // namespace clipmill::flow
