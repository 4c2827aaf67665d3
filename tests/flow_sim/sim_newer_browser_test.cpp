// The newer Flow page in real Chromium through WebDriver: the settings pane
// and the model menu set and read back, prices that follow them, settings
// kept across projects and browser restarts of one profile, typing with
// Enter and Shift+Enter into the contenteditable box, tiles followed to
// their video, charges, the tile's download menu and the upscaled link, and
// the page's faults.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flow/browser_start.hpp"
#include "flow_sim/flow_sim.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::sim {
namespace {

using namespace std::chrono_literals;
using webdriver::By;

constexpr auto WAIT = 30s;  // generous: the machine may be busy

// A browser on a profile folder that outlives it, quit at the end. Its
// downloads go to `downloads` without asking.
class ProfileBrowser {
public:
    // The folders and preferences must be in place before the browser starts, since Chrome reads
    // them at startup.
    ProfileBrowser(const std::filesystem::path& profile, const std::filesystem::path& downloads) {
        std::filesystem::create_directories(profile / "Default");
        std::filesystem::create_directories(downloads);
        const auto prefs = profile / "Default" / "Preferences";
        // A profile that already has preferences keeps them. A second browser on the same folder
        // must find what the first one saved, not a fresh file.
        if (!std::filesystem::exists(prefs)) {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the driver starts. generic_string writes forward slashes, which need no
            // escaping in JSON.
            std::ofstream(prefs) << "{\"download\":{\"default_directory\":\"" << downloads.generic_string()
                                 << "\",\"prompt_for_download\":false}}";
        }
        b_ = flow::make_uc_driver(profile, std::nullopt, /*headless=*/true, /*use_gpu=*/false);
    }
    // Quitting here ends one browser before the next scope opens the same profile folder. The
    // tests use nested blocks to get that order.
    ~ProfileBrowser() { b_->quit(); }
    webdriver::Browser& operator*() { return *b_; }
    webdriver::Browser* operator->() { return b_.get(); }

private:
    std::shared_ptr<webdriver::Browser> b_;
};

// Calls fn about every 100 ms until it returns true or the limit passes. fn may run many times, so
// it should only look at state or refresh a captured value.
template <typename Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit = WAIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fn()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last try after the deadline counts a condition that came true during the final sleep,
    // and makes sure fn runs at least once even with a zero limit.
    return fn();
}

// The text of the first match, or "<none>".
std::string text_at(webdriver::Browser& b, const std::string& xp) {
    const auto found = b.find_all(By::xpath(xp));
    if (found.empty()) return "<none>";
    // A toast may leave between the find and the read; the pollers look again.
    try {
        return b.text(found.front());
    } catch (const webdriver::BrowserError& e) {
        // An element replaced between the two calls is an ordinary event on a page that
        // re-renders. The placeholder matches no wanted text, so a poller simply tries again,
        // while other driver errors still surface.
        if (e.code() == "stale element reference") return "<gone>";
        throw;
    }
}

// Polls until the first match of `xp` reads `want`; the last text seen when it does not.
std::string wait_text(webdriver::Browser& b, const std::string& xp, const std::string& want) {
    std::string seen;
    // The assignment inside the comparison keeps the latest text. A caller that compares the
    // result with the wanted text then gets what the page really showed in its failure message.
    eventually([&] { return (seen = text_at(b, xp)) == want; });
    return seen;
}

// Waits for the element to become clickable, so it suits controls that are still appearing. Clicks
// on disabled options go straight to the browser instead.
void click(webdriver::Browser& b, const std::string& xp) { b.click(webdriver::wait_clickable(b, By::xpath(xp), WAIT)); }

std::string attr(webdriver::Browser& b, const std::string& xp, const std::string& name) {
    return b.attribute(webdriver::wait_present(b, By::xpath(xp), WAIT), name).value_or("<none>");
}

// Fetches an address of the simulator with the page's cookies, as a client would.
httplib::Result fetch_with_page_cookies(webdriver::Browser& b, const FlowSim& sim, const std::string& url) {
    // document.cookie holds only the cookies that scripts may read, so the fetch works with just
    // those.
    const std::string cookies = b.execute("return document.cookie;").get<std::string>();
    httplib::Client cli("127.0.0.1", sim.port());
    cli.set_read_timeout(10, 0);
    return cli.Get(url.substr(sim.base_url().size()).c_str(), {{"Cookie", cookies}});
}

// The locators a client would use, written from the README.
const std::string CHIP = "//button[.//i[.='tune']]";
// Built from CHIP, which must stay above it: strings at namespace scope are initialised in the
// order they are written.
const std::string CHIP_TEXT = CHIP + "/span";
const std::string PANE = "//div[@role='dialog']";
const std::string TILES = "//div[@data-tile-id]";

// The label and the option must match in full, so "x1" does not find "x10". Both are placed
// between single quotes and must not contain one.
std::string radio(const std::string& group, const std::string& text) {
    return PANE + "//div[@role='radiogroup'][@aria-label='" + group + "']//*[@role='radio'][.='" + text + "']";
}
// The role keeps the two uses apart: models are "menuitemradio", entries of a tile's menu are
// "menuitem". The text is matched on a span inside the item, so an icon's text beside it does not
// matter.
std::string menu_item(const std::string& role, const std::string& text) {
    return "//div[@role='menu']//*[@role='" + role + "'][.//span[.='" + text + "']]";
}
std::string tile(const std::string& id) { return "//div[@data-tile-id='" + id + "']"; }

// The label must be in the language the simulator was set to. Waiting for the project address
// keeps later lookups from running against the home page.
void new_project(webdriver::Browser& b, const FlowSim& sim, const std::string& label) {
    b.navigate(sim.base_url() + "/");
    click(b, "//button[.//span[.='" + label + "']]");
    webdriver::wait_url_contains(b, "/project/", WAIT);
}

// Types into the box with the W3C key codes: Shift (U+E008) stays down
// until the null key (U+E000); Enter is U+E007.
const std::string ENTER = "\xee\x80\x87";
// The three keys in UTF-8: Shift down, Enter, then the null key. Without the last one Shift would
// still be held for the text typed after it.
const std::string SHIFT_ENTER = "\xee\x80\x88\xee\x80\x87\xee\x80\x80";

// Runs three browsers in turn against one simulator: the first changes the settings, the second
// reopens its profile, the third uses a new profile. What the second sees must therefore come from
// the profile and the simulator, not from a page left open.
TEST(SimNewerBrowser, SettingsPaneAndModelMenuSetThePriceAndPersistPerAccount) {
    SimConfig cfg;
    cfg.page = Page::Newer;
    FlowSim sim(cfg);
    const auto root = testkit::make_temp_dir("flowsim-newer-settings");
    const std::string price = "//*[@aria-label='Giá']";
    const std::string model_button = "//button[@aria-label='Mô hình']";

    struct Step {
        std::string group;  // a radio group's label, or "" for the model menu
        std::string choice;
        std::string chip, price;
    };
    // The rows build on each other, so their order matters. The price is the outputs times a price
    // per model: x3 costs 60 with the default model (20 each), 300 with Quality (100), 30 with
    // Lite (10) and 45 with Omni (15). Going from 8s to 6s leaves it at 45. Images cost 0 and show
    // no duration, yet 6s is back when Video returns.
    const std::vector<Step> steps = {
        {"Số đầu ra", "x1", "Video · 16:9 · x1 · 8s", "20 tín dụng"},
        {"Tỷ lệ khung hình", "9:16", "Video · 9:16 · x1 · 8s", "20 tín dụng"},
        {"Số đầu ra", "x3", "Video · 9:16 · x3 · 8s", "60 tín dụng"},
        {"", "Veo 3.1 - Quality", "Video · 9:16 · x3 · 8s", "300 tín dụng"},
        {"", "Veo 3.1 - Lite", "Video · 9:16 · x3 · 8s", "30 tín dụng"},
        {"", "Omni 1.1 Flash", "Video · 9:16 · x3 · 8s", "45 tín dụng"},
        {"Thời lượng", "6s", "Video · 9:16 · x3 · 6s", "45 tín dụng"},
        {"Loại", "Hình ảnh", "Hình ảnh · 9:16 · x3", "0 tín dụng"},
        {"Loại", "Video", "Video · 9:16 · x3 · 6s", "45 tín dụng"},
        {"Chế độ", "Thành phần", "Video · 9:16 · x3 · 6s", "45 tín dụng"},
        {"Số đầu ra", "x1", "Video · 9:16 · x1 · 6s", "15 tín dụng"},
        {"", "Veo 3.1 - Quality", "Video · 9:16 · x1 · 6s", "100 tín dụng"},
    };
    {
        ProfileBrowser b(root / "A", root / "dl");
        b->navigate(sim.base_url() + "/");
        // Vietnamese groups thousands with a dot; the English page in the next test shows "1,000".
        EXPECT_EQ(text_at(*b, "//*[@aria-label='Tín dụng']"), "1.000 tín dụng");
        new_project(*b, sim, "Dự án mới");
        // A new account: x2, 16:9 and its default model.
        EXPECT_EQ(text_at(*b, CHIP_TEXT), "Video · 16:9 · x2 · 8s");
        EXPECT_EQ(text_at(*b, model_button), "Veo 3.1 - Fast");
        // Two outputs at 20 each.
        EXPECT_EQ(text_at(*b, price), "40 tín dụng");

        for (const auto& s : steps) {
            if (s.group.empty()) {
                click(*b, model_button);
                click(*b, menu_item("menuitemradio", s.choice));
                // Looks once without polling, so the menu must already be gone when the click
                // returns.
                EXPECT_TRUE(b->find_all(By::xpath("//div[@role='menu']")).empty()) << "the menu closes on a choice";
                EXPECT_EQ(wait_text(*b, model_button, s.choice), s.choice);
                // Read back in the menu itself.
                click(*b, model_button);
                EXPECT_EQ(attr(*b, menu_item("menuitemradio", s.choice), "aria-checked"), "true") << s.choice;
                EXPECT_EQ(b->find_all(By::xpath("//*[@role='menuitemradio'][@aria-checked='true']")).size(), 1u);
                b->press_escape();
            } else {
                // The pane stays open over successive radio steps, so the chip is clicked only
                // when no pane is there.
                if (b->find_all(By::xpath(PANE)).empty()) click(*b, CHIP);
                click(*b, radio(s.group, s.choice));
                EXPECT_EQ(attr(*b, radio(s.group, s.choice), "aria-checked"), "true") << s.choice;
                // Counts the checked options of this group alone. More than one would mean the
                // earlier choice was not cleared.
                const auto checked = b->find_all(By::xpath(
                    PANE + "//div[@role='radiogroup'][@aria-label='" + s.group + "']//*[@aria-checked='true']"));
                EXPECT_EQ(checked.size(), 1u) << s.group;
            }
            // The chip and the price may follow the click a moment later, so both are polled.
            EXPECT_EQ(wait_text(*b, CHIP_TEXT, s.chip), s.chip) << s.choice;
            EXPECT_EQ(wait_text(*b, price, s.price), s.price) << s.choice;
        }
        // The state keeps "Ingredients" although the page showed "Thành phần": stored settings do
        // not depend on the display language.
        const NewerSettings want{"Video", "Ingredients", "9:16", 1, "6s", "Veo 3.1 - Quality"};
        // Stops the test before the next line dereferences a value that is not set.
        ASSERT_TRUE(sim.state().accounts.at("a1").newer);
        EXPECT_EQ(sim.state().accounts.at("a1").newer->settings, want);

        // A project opened later shows what the account last used.
        new_project(*b, sim, "Dự án mới");
        EXPECT_EQ(text_at(*b, CHIP_TEXT), "Video · 9:16 · x1 · 6s");
        EXPECT_EQ(text_at(*b, model_button), "Veo 3.1 - Quality");
        EXPECT_EQ(text_at(*b, price), "100 tín dụng");
        click(*b, CHIP);
        EXPECT_EQ(attr(*b, radio("Số đầu ra", "x1"), "aria-checked"), "true");
        EXPECT_EQ(attr(*b, radio("Chế độ", "Thành phần"), "aria-checked"), "true");
        EXPECT_EQ(attr(*b, radio("Số đầu ra", "x2"), "aria-checked"), "false");
        b->press_escape();
        EXPECT_TRUE(b->find_all(By::xpath(PANE)).empty()) << "Escape closes the pane";
    }
    {
        // The same profile in a new Chrome: the same account, its projects and settings.
        ProfileBrowser b(root / "A", root / "dl");
        b->navigate(sim.base_url() + "/");
        const auto cards = b->find_all(By::xpath("//div[@role='list']//a[@role='listitem']"));
        ASSERT_EQ(cards.size(), 2u);
        // The newest project comes first, so cards[1] is the older one. It shows the same settings
        // as the later project, which ties them to the account and not to a project.
        EXPECT_EQ(b->text(cards[0]), "Dự án 2");
        b->click(cards[1]);
        webdriver::wait_url_contains(*b, "/project/", WAIT);
        EXPECT_EQ(wait_text(*b, CHIP_TEXT, "Video · 9:16 · x1 · 6s"), "Video · 9:16 · x1 · 6s");
        EXPECT_EQ(text_at(*b, model_button), "Veo 3.1 - Quality");
    }
    {
        // Another profile is another account, with the defaults.
        ProfileBrowser b(root / "B", root / "dl");
        new_project(*b, sim, "Dự án mới");
        EXPECT_EQ(text_at(*b, CHIP_TEXT), "Video · 16:9 · x2 · 8s");
        EXPECT_EQ(text_at(*b, model_button), "Veo 3.1 - Fast");
        EXPECT_EQ(text_at(*b, price), "40 tín dụng");
    }
    // Changing settings and opening projects must not create a send.
    EXPECT_EQ(sim.state().accounts.at("a1").newer->sends.size(), 0u);
    std::error_code ec;
    // The overload with an error code does not throw, so a file still in use cannot fail a test
    // that has passed.
    std::filesystem::remove_all(root, ec);
}

TEST(SimNewerBrowser, EnterSubmitsShiftEnterBreaksTheLineTilesLeadToVideosAndOnlySuccessIsCharged) {
    SimConfig cfg;
    cfg.page = Page::Newer;
    cfg.lang = "en";
    cfg.generation_ms = 8000;  // long enough to see the percentage on a busy machine
    FlowSim sim(cfg);
    const auto root = testkit::make_temp_dir("flowsim-newer-tiles");
    const std::string box = "//div[@role='textbox'][@contenteditable='true'][@aria-label='Prompt']";
    const std::string submit = "//button[@aria-label='Submit'][.//i[.='arrow_forward']]";
    const std::string balance = "//*[@aria-label='Credits']";
    ProfileBrowser b(root / "A", root / "dl");
    new_project(*b, sim, "New project");
    EXPECT_EQ(text_at(*b, balance), "1,000 credits");
    EXPECT_FALSE(b->is_enabled(b->find(By::xpath(submit)))) << "disabled while the box is empty";

    const auto box_el = webdriver::wait_present(*b, By::xpath(box), WAIT);
    b->send_keys(box_el, "line one" + SHIFT_ENTER + "line two");
    EXPECT_TRUE(eventually([&] { return b->is_enabled(b->find(By::xpath(submit))); }, 5s));
    // Something that must not happen cannot be polled for. The pause gives a wrong submission time
    // to arrive before the list is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim.state().submissions.empty()) << "Shift+Enter must not submit";
    // innerText gives a line break in the box as a newline, however the page marks it up. The
    // element travels to the script as its JSON reference.
    EXPECT_EQ(b->execute("return arguments[0].innerText;", {box_el.to_json()}), "line one\nline two");

    b->send_keys(box_el, ENTER);
    // An assertion and not an expectation, because the next line reads the first entry.
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 1; }));
    EXPECT_EQ(sim.state().submissions[0].prompt, "line one\nline two");
    EXPECT_EQ(b->execute("return arguments[0].innerText;", {box_el.to_json()}), "");
    EXPECT_TRUE(eventually([&] { return !b->is_enabled(b->find(By::xpath(submit))); }, 5s));

    // x2: two tiles, each with its own stable id, a percentage while rendering.
    const auto first = sim.state().accounts.at("a1").newer->sends.at(0);
    ASSERT_EQ(first.tile_ids.size(), 2u);
    ASSERT_TRUE(eventually([&] { return b->find_all(By::xpath(TILES)).size() == 2; }));
    const std::string t0 = first.tile_ids[0];
    // textContent returns the prompt as stored in the page, with its newline, independent of how
    // the tile is laid out.
    EXPECT_EQ(b->execute("return arguments[0].textContent;", {b->find(By::xpath(tile(t0) + "/p")).to_json()}),
              "line one\nline two");
    // Only the form is checked, at least one character before the percent sign, because the number
    // depends on when the read happens.
    std::string pct = text_at(*b, tile(t0) + "//*[@role='progressbar']");
    EXPECT_TRUE(pct.size() >= 2 && pct.back() == '%') << pct;
    EXPECT_EQ(text_at(*b, balance), "1,000 credits") << "nothing is charged while rendering";

    // Followed to its <video src>, which the page's cookies fetch.
    for (std::size_t o = 0; o < 2; ++o) {
        // This read is also the wait for the 8000 ms generation: the locator matches only once the
        // video has its src.
        const std::string src = attr(*b, tile(first.tile_ids[o]) + "//video[@src]", "src");
        EXPECT_EQ(src, sim.base_url() + "/media/" + first.video_ids[o] + ".mp4");
        const auto res = fetch_with_page_cookies(*b, sim, src);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, sim.video_bytes_for(first.video_ids[o]));
    }
    EXPECT_TRUE(b->find_all(By::xpath(tile(t0) + "//*[@role='progressbar']")).empty());
    // 1,000 less two outputs at 20 leaves 960.
    EXPECT_EQ(wait_text(*b, balance, "960 credits"), "960 credits");

    // At x1 through the pane, a failure submitted with the button: a failed
    // tile first in the page, and nothing charged.
    click(*b, CHIP);
    click(*b, radio("Outputs", "x1"));
    b->press_escape();
    // The markers in the prompt make this one send fail, and after 500 ms instead of the
    // configured 8000.
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a storm [fail] [ms=500]");
    click(*b, submit);
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 2; }));
    const std::string failed = sim.state().accounts.at("a1").newer->sends.at(1).tile_ids.at(0);
    // The locator matches every tile and the first match is taken, so this reads the id of the
    // topmost one.
    EXPECT_EQ(attr(*b, TILES, "data-tile-id"), failed) << "newest first";
    EXPECT_EQ(wait_text(*b, tile(failed) + "//span[.='Failed']", "Failed"), "Failed");
    EXPECT_EQ(text_at(*b, tile(failed) + "//span[.='You have not been charged']"), "You have not been charged");
    EXPECT_TRUE(b->find_all(By::xpath(tile(failed) + "//video")).empty());

    // At x1 this costs 20, which takes the balance from 960 to 940.
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a cat [ms=500]" + ENTER);
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 3; }));
    const auto cat = sim.state().accounts.at("a1").newer->sends.at(2);
    ASSERT_FALSE(attr(*b, tile(cat.tile_ids.at(0)) + "//video[@src]", "src").empty());
    EXPECT_EQ(wait_text(*b, balance, "940 credits"), "940 credits");
    const auto ids = b->find_all(By::xpath(TILES));
    // Two tiles from the first prompt and one from each later one. The failed tile keeps its place
    // among them.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(b->attribute(ids[0], "data-tile-id"), cat.tile_ids[0]);
    EXPECT_EQ(b->attribute(ids[1], "data-tile-id"), failed);
    EXPECT_EQ(b->attribute(ids[2], "data-tile-id"), first.tile_ids[0]);
    EXPECT_EQ(b->attribute(ids[3], "data-tile-id"), first.tile_ids[1]);

    const auto st = sim.state().accounts.at("a1").newer;
    ASSERT_EQ(st->sends.size(), 3u);
    EXPECT_EQ(st->sends[0].charged, 40);
    // A failed send keeps its price of 20 on record but is charged 0, so the total is 40 + 0 + 20
    // = 60 and the balance 1,000 - 60 = 940.
    EXPECT_EQ(st->sends[1].charged, 0);
    EXPECT_EQ(st->sends[1].price, 20);
    EXPECT_EQ(st->sends[2].charged, 20);
    EXPECT_EQ(st->credits_charged, 60);
    EXPECT_EQ(st->balance, 940);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST(SimNewerBrowser, TheTileMenuDownloadsAndOffersTheUpscaledFileOrNeverDoes) {
    SimConfig cfg;
    cfg.page = Page::Newer;
    cfg.lang = "en";
    cfg.generation_ms = 500;
    // Long enough to catch the progress text before the link appears, and the measure for the
    // longer pause further down.
    cfg.newer.upscale_ms = 2000;
    FlowSim sim(cfg);
    NewerSettings one;
    one.outputs = 1;
    // Set before the browser's first visit, so the project opens at x1 and each prompt gives
    // exactly one tile.
    sim.set_account_settings("a1", one);  // the first profile's account
    const auto root = testkit::make_temp_dir("flowsim-newer-upscale");
    const auto downloads = root / "dl";
    ProfileBrowser b(root / "A", downloads);
    new_project(*b, sim, "New project");
    const std::string box = "//div[@role='textbox'][@aria-label='Prompt']";

    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a red fox" + ENTER);
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 1; }));
    const auto sent = sim.state().accounts.at("a1").newer->sends.at(0);
    const std::string id = sent.tile_ids.at(0);
    const std::string vid = sent.video_ids.at(0);
    // The value is not needed; the call waits until the video is ready, before the tile's menu is
    // used.
    attr(*b, tile(id) + "//video[@src]", "src");

    // Two clicks lead to the list of formats: the tile's own menu, then its Download entry. A
    // choice closes the menu, so every download starts here again.
    auto open_download_menu = [&](const std::string& tile_id) {
        click(*b, tile(tile_id) + "//button[.//i[.='more_vert']]");
        click(*b, menu_item("menuitem", "Download"));
    };
    open_download_menu(id);
    for (const std::string item : {"720p", "1080p (Upscaled)", "GIF"}) {
        EXPECT_FALSE(b->find_all(By::xpath(menu_item("menuitem", item))).empty()) << item;
    }
    // "720p": the original, through the browser's own download.
    click(*b, menu_item("menuitem", "720p"));
    // The saved file is named after the tile's id, while its bytes are looked up by the video's
    // id.
    const auto saved = downloads / (id + "_720p.mp4");
    // A file that exists but is still empty does not count as saved.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(saved) && std::filesystem::file_size(saved) > 0; }));
    {
        std::ifstream in(saved, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sim.video_bytes_for(vid));
    }
    EXPECT_TRUE(b->find_all(By::xpath("//div[@role='menu']")).empty());

    open_download_menu(id);
    click(*b, menu_item("menuitem", "1080p (Upscaled)"));
    EXPECT_EQ(wait_text(*b, tile(id) + "//span[.='Upscaling to 1080p…']", "Upscaling to 1080p…"),
              "Upscaling to 1080p…");
    // No link may be offered while the upscaling runs. This single look must fall within the 2000
    // ms set above.
    EXPECT_TRUE(b->find_all(By::xpath(tile(id) + "//a[contains(@href,'_1080p.mp4')]")).empty());
    const std::string link = tile(id) + "//a[contains(@href,'_1080p.mp4')][.//span[.='Download 1080p']]";
    // Waits for the link to appear. From then on the progress text must be gone, which the next
    // line checks without polling.
    const std::string href = attr(*b, link, "href");
    EXPECT_TRUE(b->find_all(By::xpath(tile(id) + "//span[.='Upscaling to 1080p…']")).empty());
    auto res = fetch_with_page_cookies(*b, sim, href);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, sim.upscaled_bytes_for(vid));
    // A larger size proves that the link does not just serve the original again.
    EXPECT_GT(res->body.size(), sim.video_bytes_for(vid).size());

    // Told never to finish: the tile keeps saying so, with no link, even after a reload.
    auto c = sim.config();
    c.newer.upscale_never = true;
    sim.set_config(c);
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a blue whale" + ENTER);
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 2; }));
    const std::string id2 = sim.state().accounts.at("a1").newer->sends.at(1).tile_ids.at(0);
    attr(*b, tile(id2) + "//video[@src]", "src");
    open_download_menu(id2);
    click(*b, menu_item("menuitem", "1080p (Upscaled)"));
    EXPECT_EQ(wait_text(*b, tile(id2) + "//span[.='Upscaling to 1080p…']", "Upscaling to 1080p…"),
              "Upscaling to 1080p…");
    // Longer than the 2000 ms an upscale normally takes, so a link made by mistake would be there
    // by now.
    std::this_thread::sleep_for(3s);
    // Going to the current address reloads the page, so what the tiles show next has to come from
    // the simulator's state.
    b->navigate(b->current_url());
    EXPECT_EQ(wait_text(*b, tile(id2) + "//span[.='Upscaling to 1080p…']", "Upscaling to 1080p…"),
              "Upscaling to 1080p…");
    EXPECT_TRUE(b->find_all(By::xpath(tile(id2) + "//a[contains(@href,'_1080p.mp4')]")).empty());
    EXPECT_EQ(attr(*b, link, "href"), href) << "the first tile's link is back after the reload";

    const auto ups = sim.state().accounts.at("a1").newer->upscales;
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].tile_id, id);
    // The one fetch is the request made above with the page's cookies. For the second tile, -1
    // stands for a time that was never set.
    EXPECT_EQ(ups[0].fetches, 1);
    EXPECT_EQ(ups[1].tile_id, id2);
    EXPECT_EQ(ups[1].t_ready, -1);
    EXPECT_EQ(sim.state().accounts.at("a1").newer->credits_charged, 40) << "two prompts at x1, upscaling free";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Runs the same scenario on the plain and the restyled page. In each, the first profile meets a
// lock from the start, while the second picks 4s freely and is locked only afterwards.
TEST(SimNewerBrowser, ADurationLockedByThePlanIsOfferedGreyedAndTakesNoClick) {
    // Each realisation with the locators a client would write for it.
    struct Realisation {
        std::string name;
        bool restyled;
        std::string duration_group, outputs_group, tiles;
    };
    // Left open on purpose: each use adds the label and the closing part. It finds a group by the
    // visible heading inside it and not by an aria-label.
    const std::string in_group = PANE + "//div[div[@class='group-label']='";
    const std::vector<Realisation> realisations = {
        {"plain", false, PANE + "//div[@role='radiogroup'][@aria-label='Duration']",
         PANE + "//div[@role='radiogroup'][@aria-label='Outputs']", TILES},
        {"restyled", true, in_group + "Duration']/div[@role='radiogroup']", in_group + "Outputs']/div[@role='radiogroup']",
         "//div[@id='tiles']/div[@role='listitem']"},
    };
    // These three locators go by class and are used unchanged for both realisations; only those
    // that differ sit in the table.
    const std::string chip = "//button[contains(@class,'settings-chip')]";
    const std::string chip_text = chip + "/span[@class='chip-text']";
    const std::string box = "//div[contains(@class,'prompt-box')][@contenteditable='true']";
    for (const auto& r : realisations) {
        // Adds the realisation's name to each failure in this pass, since the same lines run for
        // both.
        SCOPED_TRACE(r.name);
        SimConfig cfg;
        cfg.page = Page::Newer;
        cfg.lang = "en";
        cfg.generation_ms = 500;
        cfg.newer.restyled = r.restyled;
        // The key is an account's id, so the lock holds for a1 alone and the second profile's a2
        // stays free.
        cfg.newer.locked_durations = {{"a1", {"4s"}}};
        FlowSim sim(cfg);
        const auto root = testkit::make_temp_dir(("flowsim-newer-locked-" + r.name).c_str());
        auto duration = [&](const std::string& text) { return r.duration_group + "//*[@role='radio'][.='" + text + "']"; };
        {
            // a1: 4s is offered, greyed, and a click on it leaves 8s in force.
            ProfileBrowser b(root / "A", root / "dl");
            new_project(*b, sim, "New project");
            click(*b, chip);
            const auto four = webdriver::wait_present(*b, By::xpath(duration("4s")), WAIT);
            EXPECT_EQ(b->attribute(four, "aria-disabled").value_or("<none>"), "true");
            EXPECT_FALSE(b->is_enabled(four));
            EXPECT_EQ(attr(*b, duration("6s"), "aria-disabled"), "<none>");
            // Clicks directly, because the click helper first waits for a clickable element and
            // this option is disabled.
            b->click(four);
            // Gives a wrong change time to show before the old choice is confirmed in the pane and
            // on the chip.
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(attr(*b, duration("4s"), "aria-checked"), "false");
            EXPECT_EQ(attr(*b, duration("8s"), "aria-checked"), "true");
            EXPECT_FALSE(b->find_all(By::xpath(PANE)).empty()) << "the pane stays open";
            EXPECT_EQ(text_at(*b, chip_text), "Video · 16:9 · x2 · 8s");
            b->press_escape();
            b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a red fox" + ENTER);
            ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 1; }));
            const auto sends = sim.state().accounts.at("a1").newer->sends;
            // The lock must hold in what is sent, not only in what the pane shows.
            EXPECT_EQ(sends.at(0).settings.duration, "8s");
            EXPECT_TRUE(eventually([&] { return b->find_all(By::xpath(r.tiles)).size() == 2; }));
        }
        {
            // a2 has no lock: 4s takes, and x3 makes three tiles.
            ProfileBrowser b(root / "B", root / "dl");
            new_project(*b, sim, "New project");
            click(*b, chip);
            EXPECT_EQ(attr(*b, duration("4s"), "aria-disabled"), "<none>");
            click(*b, duration("4s"));
            click(*b, r.outputs_group + "//*[@role='radio'][.='x3']");
            EXPECT_EQ(wait_text(*b, chip_text, "Video · 16:9 · x3 · 4s"), "Video · 16:9 · x3 · 4s");
            EXPECT_EQ(attr(*b, duration("4s"), "aria-checked"), "true");
            b->press_escape();
            b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "a blue whale" + ENTER);
            // The list covers the whole simulator: one submission from a1 and one from a2. The
            // accounts' own sends are counted apart, hence at(0) below.
            ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 2; }));
            const auto sent = sim.state().accounts.at("a2").newer->sends.at(0);
            EXPECT_EQ(sent.settings.duration, "4s");
            EXPECT_EQ(sent.settings.outputs, 3);
            EXPECT_EQ(sent.tile_ids.size(), 3u);
            EXPECT_TRUE(eventually([&] { return b->find_all(By::xpath(r.tiles)).size() == 3; }));

            // "*" locks 4s for a2 as well: still checked while in force, but
            // once left it cannot be picked again.
            auto c = sim.config();
            // Replaces the whole map, so a1's own entry goes and the wildcard covers each account.
            c.newer.locked_durations = {{"*", {"4s"}}};
            sim.set_config(c);
            // The reload makes the page show the new lock; the 4s chosen earlier comes back from
            // the account's settings.
            b->navigate(b->current_url());
            click(*b, chip);
            EXPECT_EQ(attr(*b, duration("4s"), "aria-disabled"), "true");
            // Disabled and checked at once: a lock stops a new choice but does not change the one
            // in force.
            EXPECT_EQ(attr(*b, duration("4s"), "aria-checked"), "true");
            click(*b, duration("6s"));
            EXPECT_EQ(wait_text(*b, chip_text, "Video · 16:9 · x3 · 6s"), "Video · 16:9 · x3 · 6s");
            // Again a direct click on a disabled option. 6s must stay in the pane, on the chip and
            // in the simulator's state.
            b->click(b->find(By::xpath(duration("4s"))));
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(attr(*b, duration("6s"), "aria-checked"), "true");
            EXPECT_EQ(attr(*b, duration("4s"), "aria-checked"), "false");
            EXPECT_EQ(text_at(*b, chip_text), "Video · 16:9 · x3 · 6s");
            EXPECT_EQ(sim.state().accounts.at("a2").newer->settings.duration, "6s");
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

TEST(SimNewerBrowser, FaultsReRendersStuckAndDeadSettingsToastsBlockAndChangelog) {
    SimConfig cfg;
    cfg.page = Page::Newer;
    cfg.lang = "en";
    // Keeps the first video rendering while the rest of the test runs, so the limit of one at a
    // time is already reached at the second prompt.
    cfg.generation_ms = 60000;
    cfg.max_concurrent_per_account = 1;
    cfg.changelog = Changelog::Known;
    cfg.newer.rerender_every_ms = 700;
    cfg.newer.stuck_setting = "outputs";
    cfg.newer.dead_setting = "model";
    FlowSim sim(cfg);
    const auto root = testkit::make_temp_dir("flowsim-newer-faults");
    ProfileBrowser b(root / "A", root / "dl");
    b->navigate(sim.base_url() + "/");
    // The popup is recognised by the address of its iframe, which tells it from other dialogs with
    // the same role. It is closed before the project is opened.
    click(*b, "//div[@role='dialog'][.//iframe[contains(@src,'/flow/changelogs/')]]//button[.='Get started']");
    ASSERT_TRUE(eventually([&] { return sim.state().changelog_closed_by.size() == 1; }));
    new_project(*b, sim, "New project");
    EXPECT_TRUE(b->find_all(By::xpath("//div[@role='dialog'][contains(@class,'changelog')]")).empty())
        << "closed once, the popup stays away";

    // Stuck: the radio shows the click, the chip and the price do not follow.
    click(*b, CHIP);
    click(*b, radio("Outputs", "x1"));
    EXPECT_EQ(attr(*b, radio("Outputs", "x1"), "aria-checked"), "true");
    // Nothing is expected to change, so the test waits a moment and then reads the old values:
    // still x2, at 2 times 20 credits.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(text_at(*b, CHIP_TEXT), "Video · 16:9 · x2 · 8s");
    EXPECT_EQ(text_at(*b, "//*[@aria-label='Price']"), "40 credits");
    b->press_escape();
    // Dead: a click on a model does nothing at all.
    click(*b, "//button[@aria-label='Model']");
    click(*b, menu_item("menuitemradio", "Veo 3.1 - Lite"));
    // Read in the menu that is still open, as a dead click does not close it the way a real choice
    // does.
    EXPECT_EQ(attr(*b, menu_item("menuitemradio", "Veo 3.1 - Lite"), "aria-checked"), "false");
    EXPECT_EQ(attr(*b, menu_item("menuitemradio", "Veo 3.1 - Fast"), "aria-checked"), "true");
    b->press_escape();
    EXPECT_EQ(text_at(*b, "//button[@aria-label='Model']"), "Veo 3.1 - Fast");

    // A tile re-rendered keeps its id on a new element.
    const std::string box = "//div[@role='textbox'][@aria-label='Prompt']";
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "first" + ENTER);
    ASSERT_TRUE(eventually([&] { return sim.state().submissions.size() == 1; }));
    const std::string id = sim.state().accounts.at("a1").newer->sends.at(0).tile_ids.at(0);
    // This handle stays bound to the element as it is now, so the next step can tell when the page
    // replaces it.
    const auto before = webdriver::wait_present(*b, By::xpath(tile(id)), WAIT);
    EXPECT_TRUE(eventually([&] {
        // A replaced element shows up in one of two ways: the script finds it detached, or the
        // driver reports the handle as stale. Any other driver error counts as not yet, and the
        // polling goes on.
        try {
            return !b->execute("return arguments[0].isConnected;", {before.to_json()}).get<bool>();
        } catch (const webdriver::BrowserError& e) {
            return e.code() == "stale element reference";
        }
    }, 10s));
    const auto after = webdriver::wait_present(*b, By::xpath(tile(id)), WAIT);
    // The locator finds the same tile id, but the driver gives a different element a different
    // reference.
    EXPECT_NE(after.id, before.id);

    // The limit: a toast, no tile, and the text stays in the box.
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), "second" + ENTER);
    EXPECT_EQ(wait_text(*b, "//div[@role='alert']", "You can only generate 1 videos at a time. Please try again later."),
              "You can only generate 1 videos at a time. Please try again later.");
    // The refused text must stay: the later step presses Enter alone and relies on "second" still
    // being in the box.
    EXPECT_EQ(b->execute("return arguments[0].innerText;", {b->find(By::xpath(box)).to_json()}), "second");
    EXPECT_EQ(sim.state().submissions.size(), 1u);

    // block_after 1: the next Create blocks the account; its pages then read "Unusual traffic".
    auto c = sim.config();
    // With 0 the limit no longer applies. The first video is still rendering, so otherwise the
    // next prompt would be refused for that reason and not reach the block.
    c.max_concurrent_per_account = 0;
    c.block_after = 1;
    sim.set_config(c);
    b->send_keys(webdriver::wait_present(*b, By::xpath(box), WAIT), ENTER);
    EXPECT_EQ(wait_text(*b, "//div[@role='alert']",
                        "Our systems have detected unusual traffic from your computer network."),
              "Our systems have detected unusual traffic from your computer network.");
    b->navigate(sim.base_url() + "/");
    EXPECT_EQ(text_at(*b, "//h1"), "Unusual traffic");
    // The map is compared as a whole: each refusal is counted once under its own reason, and no
    // other reason appears.
    EXPECT_EQ(sim.state().refusals, (std::map<std::string, int>{{"concurrent", 1}, {"unusual_traffic", 1}}));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace clipmill::sim
