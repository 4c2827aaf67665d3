// The browser start (switch list, page-load limit) and the sign-in wait.
#include "flow/browser_start.hpp"

#include <thread>

#include "core/paths.hpp"
#include "core/text.hpp"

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
        "--window-size=1440,1600",
    };
    if (headless) s.push_back("--headless=new");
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

// Chrome's own marker of a profile folder in use: a link on Linux and macOS,
// a locked file on Windows.
bool profile_in_use(const std::filesystem::path& profile_dir) {
    std::error_code ec;
#if defined(_WIN32)
    return std::filesystem::exists(profile_dir / "lockfile", ec);
#else
    return std::filesystem::is_symlink(std::filesystem::symlink_status(profile_dir / "SingletonLock", ec));
#endif
}

}  // namespace

std::shared_ptr<webdriver::Browser> make_uc_driver(const std::filesystem::path& profile_dir,
                                                   const std::optional<std::string>& proxy, bool headless,
                                                   bool use_gpu) {
    webdriver::StartOptions o;
    o.chrome_args = uc_switches(profile_dir, proxy, headless, use_gpu, this_platform(), running_as_root());
    std::shared_ptr<webdriver::Browser> b;
    try {
        b = webdriver::Browser::start(o);
    } catch (const webdriver::BrowserError& e) {
        // Chrome refuses a second instance on a profile folder that another
        // Chrome holds (the sign-in browser left open, say), and the driver
        // only reports that Chrome exited; the lock file tells the user why.
        if (profile_in_use(profile_dir))
            throw webdriver::BrowserError(e.code(), std::string(PROFILE_IN_USE_TEXT) + "\n" + e.what());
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

void wait_until_signed_in(webdriver::Browser& b, const FlowSite& site, std::chrono::seconds timeout,
                          std::chrono::milliseconds pause) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    const std::string account_host = text::to_lower(site.account_host);
    for (;;) {
        const std::string url = text::to_lower(b.current_url());
        const bool sign_in_page = text::contains(url, "servicelogin") ||
                                  (!account_host.empty() && text::contains(url, account_host));
        if (!sign_in_page) return;
        std::this_thread::sleep_for(pause);
        if (clock::now() >= deadline) throw webdriver::TimeoutError(SIGN_IN_TIMEOUT_TEXT);
    }
}

}  // namespace clipmill::flow
