// Every browser operation against real headless Chromium through our
// patched chromedriver, on pages served from a loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "browser_kit.hpp"
#include "page_server.hpp"
#include "support/temp_dir.hpp"
#include "webdriver/browser.hpp"
#include "webdriver/service.hpp"

namespace clipmill::webdriver {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const INDEX_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Trang thử</title></head><body>
<div id="box"><span class="item">một</span><span class="item">hai</span><a id="inner" href="#">bên trong</a></div>
<span class="item">ba</span>
<input id="name" value="sẵn có">
<button id="go" onclick="document.getElementById('out').textContent='đã bấm'">Bấm</button>
<button id="off" disabled>Tắt</button>
<div id="out"></div>
<button id="later" style="display:none">Sau</button>
<button class="twin" style="display:none">A</button><button class="twin">B</button>
<a id="tab-link" href="/second" target="_blank">Mở thẻ mới</a>
<a id="long-link" href="/second">Liên kết dài đầy đủ</a>
<p id="styled">Chữ <b>đậm</b> và <span style="display:none">ẩn</span>hiện</p>
<div id="red" style="width:40px;height:30px;background:#f00"></div>
<div id="keys"></div>
<script>
document.addEventListener('keydown', e => { document.getElementById('keys').textContent += 'down:' + e.key + ';'; });
document.addEventListener('keyup', e => { document.getElementById('keys').textContent += 'up:' + e.key + ';'; });
</script>
</body></html>)";

const char* const SECOND_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>Second</title></head>
<body><p id="second">thẻ thứ hai</p></body></html>)";

class BrowserOps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testkit::PageServer;
        server_->http().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(INDEX_PAGE, "text/html; charset=utf-8");
        });
        server_->http().Get("/second", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(SECOND_PAGE, "text/html; charset=utf-8");
        });
        server_->start();
        browser_ = new testkit::HeadlessBrowser;
    }
    static void TearDownTestSuite() {
        delete browser_;
        delete server_;
    }
    void SetUp() override {
        b().navigate(server_->url("/"));
    }
    static Browser& b() { return **browser_; }
    static Element by_id(const std::string& id) { return b().find(By::xpath("//*[@id='" + id + "']")); }

    static testkit::PageServer* server_;
    static testkit::HeadlessBrowser* browser_;
};
testkit::PageServer* BrowserOps::server_ = nullptr;
testkit::HeadlessBrowser* BrowserOps::browser_ = nullptr;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's IHDR chunk.
std::pair<int, int> png_size(const std::string& png) {
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST_F(BrowserOps, NavigateAddressAndSource) {
    EXPECT_EQ(b().current_url(), server_->url("/"));
    const std::string src = b().page_source();
    EXPECT_NE(src.find("Liên kết dài đầy đủ"), std::string::npos);
    b().navigate(server_->url("/second"));
    EXPECT_EQ(b().current_url(), server_->url("/second"));
}

TEST_F(BrowserOps, NavigateToAnUnreachableAddressRaises) {
    // A port nobody listens on: the connection is refused, the browser stays usable.
    const int closed_port = free_loopback_port();
    try {
        b().navigate("http://127.0.0.1:" + std::to_string(closed_port) + "/");
        ADD_FAILURE() << "a failed load did not raise";
    } catch (const BrowserError& e) {
        EXPECT_FALSE(e.session_lost()) << e.code();
        EXPECT_NE(std::string(e.what()).find("ERR_CONNECTION_REFUSED"), std::string::npos) << e.what();
    }
    b().navigate(server_->url("/second"));
    EXPECT_EQ(b().current_url(), server_->url("/second"));
}

TEST_F(BrowserOps, FindByEachStrategy) {
    const Element by_xpath = b().find(By::xpath("//button[@id='go']"));
    EXPECT_EQ(b().attribute(by_xpath, "id"), "go");
    const Element by_link = b().find(By::link_text("Mở thẻ mới"));
    EXPECT_EQ(b().attribute(by_link, "id"), "tab-link");
    const Element by_partial = b().find(By::partial_link_text("dài đầy"));
    EXPECT_EQ(b().attribute(by_partial, "id"), "long-link");
}

TEST_F(BrowserOps, FindMissingRaisesNoSuchElementAndFindAllIsEmpty) {
    try {
        b().find(By::xpath("//nothing-here"));
        FAIL() << "no error";
    } catch (const TimeoutError&) {
        FAIL() << "a missing element is not a timeout";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.code(), "no such element");
    }
    EXPECT_TRUE(b().find_all(By::xpath("//nothing-here")).empty());
    EXPECT_TRUE(b().find_all_from(by_id("box"), By::xpath(".//button")).empty());
}

TEST_F(BrowserOps, FindAllInDocumentOrderAndFromAnElement) {
    const auto all = b().find_all(By::xpath("//span[@class='item']"));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(b().text(all[0]), "một");
    EXPECT_EQ(b().text(all[2]), "ba");

    const Element box = by_id("box");
    const auto inside = b().find_all_from(box, By::xpath(".//span[@class='item']"));
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(b().text(inside[1]), "hai");
    EXPECT_EQ(b().attribute(b().find_from(box, By::xpath(".//a")), "id"), "inner");
    EXPECT_THROW(b().find_from(box, By::xpath(".//button")), BrowserError);
}

TEST_F(BrowserOps, DisplayedAndEnabled) {
    EXPECT_TRUE(b().is_displayed(by_id("go")));
    EXPECT_TRUE(b().is_enabled(by_id("go")));
    EXPECT_FALSE(b().is_displayed(by_id("later")));
    EXPECT_TRUE(b().is_displayed(by_id("off")));
    EXPECT_FALSE(b().is_enabled(by_id("off")));
}

TEST_F(BrowserOps, ScriptResultsOfEveryKind) {
    EXPECT_EQ(b().execute("return true;"), true);
    EXPECT_EQ(b().execute("return 'chữ ' + arguments[0];", {"Việt"}), "chữ Việt");
    EXPECT_EQ(b().execute("return arguments[0] * 2;", {21}), 42);
    EXPECT_DOUBLE_EQ(b().execute("return 1.5;").get<double>(), 1.5);
    EXPECT_TRUE(b().execute("return null;").is_null());
    EXPECT_TRUE(b().execute("window.x = 1;").is_null());

    // An element goes in as an argument and comes back as a result.
    const Element go = by_id("go");
    EXPECT_EQ(b().execute("return arguments[0].id;", {go.to_json()}), "go");
    const Element back = element_from_json(b().execute("return document.getElementById('go');"));
    EXPECT_EQ(b().attribute(back, "id"), "go");
    EXPECT_THROW(element_from_json(b().execute("return 'no element';")), BrowserError);
}

TEST_F(BrowserOps, ScriptErrorAndStaleElementRaise) {
    try {
        b().execute("throw new Error('hỏng');");
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.code(), "javascript error");
        EXPECT_NE(std::string(e.what()).find("hỏng"), std::string::npos);
    }
    const Element out = by_id("out");
    b().execute("arguments[0].remove();", {out.to_json()});
    try {
        b().execute("return arguments[0].id;", {out.to_json()});
        FAIL() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_EQ(e.code(), "stale element reference");
    }
}

TEST_F(BrowserOps, ClearAndTypeText) {
    const Element name = by_id("name");
    b().clear(name);
    EXPECT_EQ(b().execute("return arguments[0].value;", {name.to_json()}), "");
    b().send_keys(name, "Một con mèo đang ngủ \"trên\" mái nhà");
    EXPECT_EQ(b().execute("return arguments[0].value;", {name.to_json()}), "Một con mèo đang ngủ \"trên\" mái nhà");
}

TEST_F(BrowserOps, NativeClickAndScriptClick) {
    b().click(by_id("go"));
    EXPECT_EQ(b().text(by_id("out")), "đã bấm");
    b().execute("document.getElementById('out').textContent = '';");
    script_click(b(), by_id("go"));
    EXPECT_EQ(b().text(by_id("out")), "đã bấm");
}

TEST_F(BrowserOps, AttributeAndVisibleText) {
    const Element off = by_id("off");
    EXPECT_EQ(b().attribute(off, "id"), "off");
    EXPECT_FALSE(b().attribute(off, "data-missing").has_value());
    EXPECT_TRUE(b().attribute(off, "disabled").has_value());
    EXPECT_EQ(b().text(by_id("styled")), "Chữ đậm và hiện");
}

TEST_F(BrowserOps, ScreenshotsArePngFiles) {
    const fs::path dir = testkit::make_temp_dir("clipmill-shots");
    b().screenshot_to(dir / "page.png");
    b().element_screenshot_to(by_id("red"), dir / "red.png");
    const std::string page = read_bytes(dir / "page.png");
    const std::string red = read_bytes(dir / "red.png");
    ASSERT_GT(page.size(), 24u);
    ASSERT_GT(red.size(), 24u);
    EXPECT_EQ(page.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(red.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png_size(red), std::make_pair(40, 30));
    EXPECT_THROW(b().screenshot_to(dir / "no-such-folder" / "x.png"), fs::filesystem_error);
    fs::remove_all(dir);
}

TEST_F(BrowserOps, WindowSize) {
    b().set_window_size(900, 700);
    const auto size = b().execute("return [window.outerWidth, window.outerHeight];");
    EXPECT_EQ(size, nlohmann::json::array({900, 700}));
    b().set_window_size(1280, 1000);
}

TEST_F(BrowserOps, EscapeGoesToTheFocusedElement) {
    b().execute("document.getElementById('name').focus();");
    b().press_escape();
    EXPECT_EQ(b().text(by_id("keys")), "down:Escape;up:Escape;");
}

TEST_F(BrowserOps, SecondWindowNewestLastAndSwitch) {
    const auto before = b().window_handles();
    ASSERT_EQ(before.size(), 1u);
    script_click(b(), by_id("tab-link"));
    wait_window_count(b(), 2, 5s);
    const auto after = b().window_handles();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    b().switch_to_window(after[1]);
    wait_url_contains(b(), "/second", 5s);
    EXPECT_EQ(b().text(by_id("second")), "thẻ thứ hai");
    b().execute("window.close();");
    wait_window_count(b(), 1, 5s);
    b().switch_to_window(after[0]);
    EXPECT_EQ(b().current_url(), server_->url("/"));
}

// --- waits ---------------------------------------------------------------

template <typename F>
std::chrono::milliseconds timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST_F(BrowserOps, ClickableWaitSeesAnElementShownLater) {
    b().execute("setTimeout(() => { document.getElementById('later').style.display = 'inline'; }, 300);");
    // The limit is the smallest the program uses: polling must be well faster.
    const Element e = wait_clickable(b(), By::xpath("//button[@id='later']"), 800ms);
    EXPECT_EQ(b().attribute(e, "id"), "later");
}

TEST_F(BrowserOps, ClickableWaitOnElementEnabledLater) {
    b().execute("setTimeout(() => { document.getElementById('off').disabled = false; }, 200);");
    const Element e = wait_clickable(b(), By::xpath("//button[@id='off']"), 800ms);
    EXPECT_EQ(b().attribute(e, "id"), "off");
}

TEST_F(BrowserOps, ClickableWaitLooksAtTheFirstMatchOnly) {
    // The first .twin stays hidden; the visible second one must not be taken.
    EXPECT_THROW(wait_clickable(b(), By::xpath("//button[@class='twin']"), 400ms), TimeoutError);
}

TEST_F(BrowserOps, ClickableWaitRootedAtAnElement) {
    const Element box = by_id("box");
    const Element inner = wait_clickable(b(), By::xpath(".//a"), 500ms, box);
    EXPECT_EQ(b().attribute(inner, "id"), "inner");
    // #go is outside the box: the rooted wait must not find it.
    EXPECT_THROW(wait_clickable(b(), By::xpath(".//button[@id='go']"), 300ms, box), TimeoutError);
    EXPECT_THROW(wait_present(b(), By::xpath(".//button[@id='go']"), 300ms, box), TimeoutError);
}

TEST_F(BrowserOps, WaitsRunOutAtTheirLimit) {
    struct Case {
        const char* name;
        std::function<void()> wait;
    };
    const std::vector<Case> cases = {
        {"clickable, missing", [] { wait_clickable(b(), By::xpath("//missing"), 300ms); }},
        {"clickable, hidden", [] { wait_clickable(b(), By::xpath("//button[@id='later']"), 300ms); }},
        {"clickable, disabled", [] { wait_clickable(b(), By::xpath("//button[@id='off']"), 300ms); }},
        {"present, missing", [] { wait_present(b(), By::xpath("//missing"), 300ms); }},
        {"window count", [] { wait_window_count(b(), 2, 300ms); }},
        // The address test is case-sensitive: the address holds "http://".
        {"address, other case", [] { wait_url_contains(b(), "HTTP://", 300ms); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.wait(), TimeoutError);
    }
}

TEST_F(BrowserOps, WaitsDoNotGiveUpEarly) {
    const auto took = timed([] { EXPECT_THROW(wait_present(b(), By::xpath("//missing"), 500ms), TimeoutError); });
    EXPECT_GE(took, 500ms);
}

TEST_F(BrowserOps, WaitsSucceedAtOnceWhenTheyHold) {
    EXPECT_EQ(b().attribute(wait_present(b(), By::xpath("//button[@id='later']"), 0ms), "id"), "later");
    wait_window_count(b(), 1, 0ms);
    wait_url_contains(b(), "127.0.0.1", 0ms);
    EXPECT_EQ(b().attribute(wait_clickable(b(), By::link_text("Mở thẻ mới"), 0ms), "id"), "tab-link");
}

}  // namespace
}  // namespace clipmill::webdriver
