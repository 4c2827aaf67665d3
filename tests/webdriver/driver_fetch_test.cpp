// Fetching chromedriver from a loopback copy of the Chrome for Testing index:
// the index in the published format naming the local Chromium's version, and
// a zip laid out as the published ones whose driver is the real one of this
// machine. The start that fetches runs real Chromium with what it fetched.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "driver_kit.hpp"
#include "flow/browser_start.hpp"
#include "page_server.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/chrome_browser.hpp"
#include "webdriver/chrome_finder.hpp"
#include "webdriver/driver_fetch.hpp"
#include "webdriver/driver_index.hpp"
#include "webdriver/service.hpp"

namespace clipmill::webdriver {
namespace {

namespace fs = std::filesystem;

// The Chromium program itself (not the shell launcher on the search path),
// so the tests can run with a search path that holds no chromedriver.
fs::path chromium_program() {
    // Follows the chromedriver on the search path through its links to the real folder and expects
    // chromium beside it. Returns an empty path if either is absent. It must run while PATH is
    // still the machine's own, since SetUp later replaces it.
    const auto driver = which("chromedriver");
    if (!driver) return {};
    std::error_code ec;
    const fs::path beside = fs::canonical(u8path(*driver), ec).parent_path() / "chromium";
    return fs::is_regular_file(beside, ec) ? beside : fs::path();
}

// Gives the driver as the search path names it, links not resolved, or an empty path if there is
// none. Like chromium_program, it depends on the original PATH.
fs::path real_chromedriver() {
    const auto driver = which("chromedriver");
    return driver ? u8path(*driver) : fs::path();
}

// What the site does wrong: a web page in place of the zip, an index without linux64, or a 404 for
// the index or the zip. The handlers read it on every request, so a test can change it while the
// server runs.
enum class Fault { None, NotZip, NoPlatform, Index404, Zip404 };

class DriverSite {
public:
    DriverSite(const ChromeVersion& chrome, const fs::path& zip_file) : version(chrome) {
        zip = testkit::read_bytes(zip_file);
        server.http().Get("/cft/known-good-versions-with-downloads.json",
                          [this](const httplib::Request&, httplib::Response& res) {
                              // Counted before the fault is looked at, so refused requests count
                              // too.
                              ++index_requests;
                              if (fault == Fault::Index404) {
                                  res.status = 404;
                                  return;
                              }
                              res.set_content(index_json(), "application/json");
                          });
        // The pattern accepts any version and platform and answers with the same bytes. Which
        // version was chosen therefore has to be checked from the result, not from the zip's
        // content.
        server.http().Get(R"(/cft/([0-9.]+)/([a-z0-9-]+)/chromedriver-([a-z0-9-]+)\.zip)",
                          [this](const httplib::Request&, httplib::Response& res) {
                              ++zip_requests;
                              if (fault == Fault::Zip404) {
                                  res.status = 404;
                                  return;
                              }
                              if (fault == Fault::NotZip) {
                                  res.set_content("<html><body>Temporarily unavailable</body></html>", "text/html");
                                  return;
                              }
                              res.set_content(zip, "application/zip");
                          });
        // Started last, when the zip is loaded and both routes are in place.
        server.start();
    }

    std::string index_url() const { return server.url("/cft/known-good-versions-with-downloads.json"); }

    // The index, its download addresses under `base` ("http://127.0.0.1:N";
    // empty: this site's own).
    std::string index_json(const std::string& base = {}) const {
        // Another base lets a second server hand out this index with addresses of its own; the
        // https test uses that.
        const std::string root = base.empty() ? server.url("") : base;
        nlohmann::json versions = nlohmann::json::array();
        auto entry = [&](const std::string& v, const std::vector<std::string>& platforms) {
            nlohmann::json chrome = nlohmann::json::array();
            nlohmann::json drivers = nlohmann::json::array();
            for (const auto& p : platforms) {
                chrome.push_back({{"platform", p}, {"url", root + "/cft/" + v + "/" + p + "/chrome-" + p + ".zip"}});
                drivers.push_back(
                    {{"platform", p}, {"url", root + "/cft/" + v + "/" + p + "/chromedriver-" + p + ".zip"}});
            }
            versions.push_back({{"version", v}, {"revision", "1234567"}, {"downloads", {{"chrome", chrome}, {"chromedriver", drivers}}}});
        };
        const std::vector<std::string> all = {"linux64", "mac-arm64", "mac-x64", "win32", "win64"};
        const std::vector<std::string> others = {"mac-arm64", "mac-x64", "win32", "win64"};
        // NoPlatform drops only linux64, so the versions still match and the platform is the sole
        // reason for the failure.
        const auto& platforms = fault == Fault::NoPlatform ? others : all;
        // Near neighbours make the choice a real one. For a local 120.0.6099.224 the index lists
        // 119.0.1000.0, 120.0.6099.223 and 120.0.6099.224, and only the last is exact.
        ChromeVersion older = version;
        older.patch = version.patch > 0 ? version.patch - 1 : 0;
        entry(std::to_string(version.major - 1) + ".0.1000.0", platforms);
        // With patch 0 there is no lower patch, older equals version, and the entry would be
        // listed twice.
        if (older != version) entry(older.text(), platforms);
        entry(version.text(), platforms);
        return nlohmann::json{{"timestamp", "2025-01-01T00:00:00.000Z"}, {"versions", versions}}.dump();
    }

    ChromeVersion version;
    std::string zip;
    // Atomic because the test's thread writes the fault and reads the counters while the server's
    // handlers use them on other threads.
    std::atomic<Fault> fault{Fault::None};
    std::atomic<int> index_requests{0};
    std::atomic<int> zip_requests{0};
    // Declared last and so destroyed first, while the members its handlers use still exist.
    testkit::PageServer server;
};

// A working folder, the test's site, and an environment in which the
// program finds the local Chromium and no driver at all: the search path is
// a folder of the test's own.
class DriverFetch : public ::testing::Test {
protected:
    // The order matters: the real programs are looked up first, then the zip and the site are
    // made, and only then is the environment replaced. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        chromium = chromium_program();
        real_driver = real_chromedriver();
        // A missing openssl is no failure here, because only the https test needs it and checks
        // for it.
        if (const auto found = which("openssl")) openssl = u8path(*found);
        ASSERT_FALSE(chromium.empty()) << "no Chromium program beside chromedriver";
        const auto v = read_chrome_version(chromium);
        ASSERT_TRUE(v.has_value());
        chrome = ChromeInstall{chromium, *v};
        // Written next to the working folder, not in it, and named after it so that fixtures with
        // different folders do not collide.
        const fs::path zip = work.path() / ".." / (u8string(work.path().filename()) + "-chromedriver-linux64.zip");
        testkit::write_zip(zip, {{"chromedriver-linux64/LICENSE.chromedriver", "license"},
                                 {"chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", "notices"},
                                 {"chromedriver-linux64/chromedriver", testkit::read_bytes(real_driver)}});
        site = std::make_unique<DriverSite>(chrome.version, zip);
        // The site has already read the zip into memory, so the file is no longer needed.
        fs::remove(zip);
        fs::create_directories(bin);
        // From here on a search by name sees only the empty bin folder, until a test puts
        // something there.
        env_path = std::make_unique<testkit::ScopedEnv>("PATH", u8string(bin));
        env_chrome = std::make_unique<testkit::ScopedEnv>("CLIPMILL_CHROME", u8string(chromium));
        env_index = std::make_unique<testkit::ScopedEnv>("CLIPMILL_DRIVER_INDEX_URL", site->index_url());
    }

    // Every file under uc_driver but the fetch's own lock file.
    std::vector<std::string> cache_files() const {
        // Folders are listed as well as files, so an empty version folder left behind also shows
        // up. If uc_driver does not exist, ec is set, the loop never starts and the result is
        // empty. Paths are relative to the working folder, such as
        // uc_driver/120.0.6099.224/chromedriver.
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(work.path() / "uc_driver", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() != ".fetch.lock") out.push_back(u8string(it->path().lexically_relative(work.path())));
        }
        return out;
    }

    testkit::TempWorkDir work{"clipmill-fetch"};
    // Its initializer uses work, so it has to stay declared after it.
    fs::path bin = work.path() / "bin";
    fs::path chromium;
    fs::path real_driver;  // found before the search path is replaced
    fs::path openssl;      // the same
    ChromeInstall chrome;
    std::unique_ptr<DriverSite> site;
    std::unique_ptr<testkit::ScopedEnv> env_path, env_chrome, env_index;
    testkit::RecordingLog log;
};

TEST_F(DriverFetch, AStartWithNoDriverFetchesCachesAndRunsChromiumAndTheNextAsksNothing) {
    const fs::path profile = work.path() / "uc_profiles" / "Varrow";
    std::string page;
    {
        // The block ends the first browser, by quit and then by destruction, before the second
        // start uses the same profile folder.
        auto b = flow::make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false, &log, "Varrow");
        b->navigate("data:text/html,<title>fetched</title><p id=x>ok</p>");
        page = b->execute("return document.getElementById('x').textContent;").get<std::string>();
        b->quit();
    }
    EXPECT_EQ(page, "ok");
    EXPECT_EQ(site->index_requests.load(), 1);
    EXPECT_EQ(site->zip_requests.load(), 1);
    const fs::path cached = work.path() / "uc_driver" / chrome.version.text() / "chromedriver";
    ASSERT_TRUE(fs::is_regular_file(cached)) << testing::PrintToString(cache_files());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
    EXPECT_TRUE(testkit::read_bytes(cached) == testkit::read_bytes(real_driver)) << "the cached driver differs";
    // A zip entry's bytes alone do not make a program; the cached file needs the owner's execute
    // bit to be started.
    EXPECT_NE(fs::status(cached).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(log.any_contains("[Varrow] Đang tải chromedriver " + chrome.version.text())) << log.all();
    // No staging folder or download left beside the driver.
    for (const auto& f : cache_files()) {
        EXPECT_EQ(f.find(".fetch-"), std::string::npos) << f;
        EXPECT_EQ(f.find(".zip"), std::string::npos) << f;
    }

    // The second start takes the cached driver and asks the network nothing.
    const auto choice = resolve_chromedriver(chrome, &log, "Varrow");
    // Resolving directly shows where the driver came from, which the browser start below does not
    // reveal.
    EXPECT_EQ(choice.origin, "cache");
    EXPECT_EQ(choice.path, cached);
    {
        auto b = flow::make_uc_driver(profile, std::nullopt, true, false, &log, "Varrow");
        b->navigate("data:text/html,<p>again</p>");
        b->quit();
    }
    // Still 1 after a resolve and a full start, so neither of them went back to the site.
    EXPECT_EQ(site->index_requests.load(), 1);
    EXPECT_EQ(site->zip_requests.load(), 1);
}

// Goes through two sources in turn: a mismatched driver on the path leads to a download, and a
// matching one is used in place. It relies on the local Chromium not being major 99.
TEST_F(DriverFetch, ADriverOfAnotherMajorOnThePathIsSkippedWithOneLine) {
    const fs::path fake = bin / "chromedriver";
    // A script that prints a version line whatever its arguments are. It works under the replaced
    // PATH because the shell is named by its full path and echo is built into it.
    std::ofstream(fake) << "#!/bin/sh\necho 'ChromeDriver 99.0.4844.51 (d537ec02474b5afe23684e7963d538896c63ac77-refs/branch-heads/4844@{#875})'\n";
    fs::permissions(fake, fs::perms::owner_all);
    const auto choice = resolve_chromedriver(chrome, &log, "Varrow");
    EXPECT_EQ(choice.origin, "download");
    EXPECT_EQ(choice.version, chrome.version);
    std::vector<std::string> skipped;
    for (const auto& l : log.lines()) {
        if (l.find("99.0.4844.51") != std::string::npos) skipped.push_back(l);
    }
    // Exactly one line may mention the skipped driver, and it must name both versions so a reader
    // can see the mismatch.
    ASSERT_EQ(skipped.size(), 1u) << log.all();
    EXPECT_NE(skipped[0].find(chrome.version.text()), std::string::npos) << skipped[0];
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(skipped[0].rfind("[Varrow] ", 0), 0u) << skipped[0];

    // A driver of the right major on the path is taken as it is.
    fs::remove(fake);
    fs::create_symlink(real_driver, fake);
    // Removes the driver downloaded above, so the next answer cannot come from the cache.
    fs::remove_all(work.path() / "uc_driver");
    const auto on_path = resolve_chromedriver(chrome, &log, "Varrow");
    EXPECT_EQ(on_path.origin, "PATH");
    // The link itself is reported, not the file it points to.
    EXPECT_EQ(on_path.path, fake);
    // The one request belongs to the first half; the driver on the path needed no index.
    EXPECT_EQ(site->index_requests.load(), 1);
}

// Runs each fault through resolve_chromedriver and checks the whole message a user would see:
// fixed head, the reason, fixed tail, no line break. Since the cache must be empty after each
// case, the next one also begins without a driver.
TEST_F(DriverFetch, EveryFailureIsOneLineAndLeavesTheCacheEmpty) {
    struct Case {
        const char* name;
        Fault fault;
        bool closed_port;
        const char* reason_part;
    };
    const std::vector<Case> cases = {
        {"not a zip", Fault::NotZip, false, "zip"},
        {"index without this platform", Fault::NoPlatform, false, "linux64"},
        {"index 404", Fault::Index404, false, "404"},
        {"zip 404", Fault::Zip404, false, "404"},
        {"closed port", Fault::None, true, "127.0.0.1"},
    };
    // The head names the full browser version, the tail only the major, because a driver of the
    // same major is enough when placed by hand.
    const std::string head = "Không tải được chromedriver cho Chrome " + chrome.version.text() + ": ";
    const std::string tail = ". Đặt chromedriver " + std::to_string(chrome.version.major) + " cạnh chương trình.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->fault = c.fault;
        // Lives for one pass of the loop, so the closed port replaces the site's address for that
        // case alone.
        std::optional<testkit::ScopedEnv> closed;
        if (c.closed_port) {
            closed.emplace("CLIPMILL_DRIVER_INDEX_URL",
                           "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/known-good-versions-with-downloads.json");
        }
        try {
            resolve_chromedriver(chrome, &log, "Varrow");
            ADD_FAILURE() << "no error";
        } catch (const BrowserError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(tail)) << text;
            EXPECT_NE(text.find(c.reason_part), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        }
        EXPECT_TRUE(cache_files().empty()) << testing::PrintToString(cache_files());
    }
    // The same start through the browser start: nothing is started.
    site->fault = Fault::Zip404;
    EXPECT_THROW(flow::make_uc_driver(work.path() / "uc_profiles" / "Varrow", std::nullopt, true, false, &log),
                 BrowserError);
    EXPECT_TRUE(cache_files().empty()) << testing::PrintToString(cache_files());
}

// Three threads resolve against the same empty cache. All must get the same path, while the site
// sees a single zip request: the later ones have to wait for the first fetch and use its result.
TEST_F(DriverFetch, StartsAtOnceOnOneFolderFetchOnce) {
    constexpr int STARTS = 3;
    std::vector<DriverChoice> got(STARTS);
    std::vector<std::string> errors(STARTS);
    std::vector<std::thread> threads;
    for (int i = 0; i < STARTS; ++i) {
        // Each thread writes only its own slot of got and errors, so no lock is needed. i is
        // captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] {
            try {
                got[i] = resolve_chromedriver(chrome, nullptr, "Varrow");
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole test program, so it
                // is kept as text and checked after the join.
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < STARTS; ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(got[i].path, work.path() / "uc_driver" / chrome.version.text() / "chromedriver");
    }
    EXPECT_EQ(site->zip_requests.load(), 1);
    EXPECT_TRUE(testkit::read_bytes(got[0].path) == testkit::read_bytes(real_driver)) << "the cached driver differs";
}

// Small limits stand for the real ones (20 MB index, 200 MB zip, 100 MB
// driver): each is checked, the fetch fails with one reason and the cache
// stays empty.
TEST_F(DriverFetch, AnIndexZipOrDriverOverItsLimitIsRefused) {
    // The limits are taken from the real sizes of what is served, so one byte less is just too
    // small. The index size holds because the site serves this very text while the fault is None.
    const auto index_size = static_cast<std::int64_t>(site->index_json().size());
    const auto zip_size = static_cast<std::int64_t>(site->zip.size());
    const auto driver_size = static_cast<std::int64_t>(fs::file_size(real_driver));
    const struct {
        const char* name;
        DriverFetchLimits limits;
        std::string reason;
        int zip_requests;
    } cases[] = {
        {"index", {index_size - 1, zip_size, driver_size}, "larger than " + std::to_string(index_size - 1), 0},
        {"zip", {index_size, zip_size - 1, driver_size}, "larger than " + std::to_string(zip_size - 1), 1},
        {"driver in the zip", {index_size, zip_size, driver_size - 1}, "lớn hơn " + std::to_string(driver_size - 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The site's counter runs on across the rows, so each row is judged by the difference.
        const int zips_before = site->zip_requests.load();
        DriverFetchOptions o;
        o.index_url = site->index_url();
        o.limits = c.limits;
        try {
            // Called directly because the limits are passed in the options. Errors therefore
            // arrive as DriverFetchError, not as the BrowserError that resolve_chromedriver gives.
            fetch_chromedriver(chrome.version, work.path() / "uc_driver", &log, "Varrow", o);
            ADD_FAILURE() << "fetched past the limit";
        } catch (const DriverFetchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(site->zip_requests.load() - zips_before, c.zip_requests);
        EXPECT_TRUE(cache_files().empty()) << testing::PrintToString(cache_files());
    }
    // At the limits themselves the fetch goes through.
    DriverFetchOptions o;
    o.index_url = site->index_url();
    // The limits are inclusive: a size equal to the limit passes, one byte more is refused.
    o.limits = {index_size, zip_size, driver_size};
    const auto got = fetch_chromedriver(chrome.version, work.path() / "uc_driver", &log, "Varrow", o);
    EXPECT_TRUE(testkit::read_bytes(got.path) == testkit::read_bytes(real_driver));
}

// An index read over https names a program this machine will run: the zip
// it names, and every redirect of either, must be https too; the plain
// server is never asked. The test's certificate is trusted through ca_file.
TEST_F(DriverFetch, AnHttpsIndexAllowsNoPlainHttpAfterIt) {
    const fs::path key = work.path() / "key.pem";
    const fs::path cert = work.path() / "cert.pem";
    ASSERT_FALSE(openssl.empty()) << "no openssl program";
    // Makes a self-signed certificate for one day. The address is named in subjectAltName because
    // the client connects to an IP, and the key has no passphrase, so the server can load it
    // unattended.
    const auto made = proc::run_capture(
        u8string(openssl), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", u8string(key), "-out", u8string(cert),
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    httplib::SSLServer tls(u8string(cert).c_str(), u8string(key).c_str());
    ASSERT_TRUE(tls.is_valid());
    // Binding comes before listening so that the port is known while the addresses in the routes
    // and cases are built.
    const int port = tls.bind_to_any_port("127.0.0.1");
    const std::string tls_root = "https://127.0.0.1:" + std::to_string(port);
    std::atomic<int> tls_zips{0};
    tls.Get("/https-index.json", [&](const httplib::Request&, httplib::Response& res) {
        // Naming tls_root as the base keeps the zip addresses on this server, so the whole fetch
        // stays on https.
        res.set_content(site->index_json(tls_root), "application/json");
    });
    tls.Get("/plain-zip-index.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(site->index_json(), "application/json");  // zips on the plain site
    });
    // Here the index address itself is https and only the redirect leads to the plain site, which
    // would serve a perfectly usable index.
    tls.Get("/to-plain-index.json",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(site->index_url(), 302); });
    tls.Get(R"(/cft/([0-9.]+)/([a-z0-9-]+)/chromedriver-([a-z0-9-]+)\.zip)",
            [&](const httplib::Request&, httplib::Response& res) {
                ++tls_zips;
                res.set_content(site->zip, "application/zip");
            });
    // listen_after_bind blocks until stop is called, so it gets a thread; the loop below holds the
    // cases back until the server is running.
    std::thread serving([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // The successful case comes last because it fills the cache, and the refused ones check that
    // the cache is empty.
    const struct {
        const char* name;
        std::string index;
        bool ok;
    } cases[] = {
        {"an index that names an http zip", tls_root + "/plain-zip-index.json", false},
        {"an index that redirects to http", tls_root + "/to-plain-index.json", false},
        {"https throughout", tls_root + "/https-index.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index and zip requests are added together, so any contact with the plain site changes
        // the sum. A refusal after asking it would still fail the test.
        const int plain_before = site->index_requests.load() + site->zip_requests.load();
        DriverFetchOptions o;
        o.index_url = c.index;
        o.ca_file = u8string(cert);
        try {
            const auto got = fetch_chromedriver(chrome.version, work.path() / "uc_driver", &log, "Varrow", o);
            EXPECT_TRUE(c.ok) << "fetched over plain http";
            EXPECT_TRUE(testkit::read_bytes(got.path) == testkit::read_bytes(real_driver));
        } catch (const DriverFetchError& e) {
            EXPECT_FALSE(c.ok) << e.what();
            // The reason must mention https, so a failure from some other cause, such as a bad
            // certificate, is less likely to pass for the refusal.
            EXPECT_NE(std::string(e.what()).find("https"), std::string::npos) << e.what();
            EXPECT_TRUE(cache_files().empty()) << testing::PrintToString(cache_files());
        }
        EXPECT_EQ(site->index_requests.load() + site->zip_requests.load(), plain_before) << "the plain site was asked";
    }
    // Only the https case reaches this server's zip route; the two refused ones never get that
    // far.
    EXPECT_EQ(tls_zips.load(), 1);
    // stop has to come before join, since the serving thread returns only once the server stops
    // listening.
    tls.stop();
    serving.join();
}

// Needs no site or driver, so it is a plain TEST. A path given in CLIPMILL_CHROME that does not
// exist must be an error, even if the machine has a Chrome that a search would find.
TEST(ChromeFinder, AChosenChromeThatIsNotThereIsReported) {
    testkit::TempWorkDir work("clipmill-finder");
    testkit::ScopedEnv env("CLIPMILL_CHROME", u8string(work.path() / "no-such-chrome"));
    try {
        find_chrome();
        ADD_FAILURE() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_STREQ(e.what(), "Không tìm thấy Google Chrome. Cài Chrome hoặc đặt CLIPMILL_CHROME.");
    }
    // And a Chrome on the search path is found with its version.
    testkit::ScopedEnv none("CLIPMILL_CHROME", std::nullopt);
    const ChromeInstall found = find_chrome();
    EXPECT_TRUE(fs::is_regular_file(found.path));
    EXPECT_GT(found.version.major, 0);
}

}  // namespace
}  // namespace clipmill::webdriver
