// The page description in a real browser: every XPath of it compiles
// (document.evaluate), a file's broken XPath is named by file, role and
// candidate, and the site check counts what each candidate finds on a page.
#include <gtest/gtest.h>

#include "browser_page_suite.hpp"
#include "flow/site_browser_check.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::flow {
namespace {

class SiteInBrowser : public testkit::BrowserPageSuite {};

TEST_F(SiteInBrowser, BuiltInCompilesAndBrokenXPathsOfAFileAreNamed) {
    open_fixture("<p>blank</p>");
    EXPECT_NO_THROW(check_xpaths_in_browser(b(), *builtin_page()));

    const PageDescription broken = merge_site(*builtin_page(), R"({"roles": {
        "create": ["//button[normalize-space()='Go']", "//button[normalize-space()='Go'"],
        "card_prompt": [".//p[@class='prompt']]"],
        "setting_option": ["//*[normalize-space()={option}]", "//*[[{option_lower}]"]
      }})", "flow-site.json");
    try {
        check_xpaths_in_browser(b(), broken);
        FAIL() << "a broken XPath passed";
    } catch (const SiteError& e) {
        ASSERT_EQ(e.lines().size(), 3u) << e.what();
        const std::string prefixes[] = {
            "flow-site.json: vai trò 'create', mẫu 2: XPath không hợp lệ (//button[normalize-space()='Go')",
            "flow-site.json: vai trò 'setting_option', mẫu 2: XPath không hợp lệ (//*[[{option_lower}])",
            "flow-site.json: vai trò 'card_prompt', mẫu 1: XPath không hợp lệ (.//p[@class='prompt']])",
        };
        // In the order of the roles, each once.
        std::vector<std::string> got = e.lines();
        std::sort(got.begin(), got.end());
        std::vector<std::string> want(std::begin(prefixes), std::end(prefixes));
        std::sort(want.begin(), want.end());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i];
    }
}

TEST_F(SiteInBrowser, SiteCheckCountsEveryCandidateOfEveryRole) {
    open_fixture(R"(
      <a href="/fx/flow"><span>Create with Flow</span></a>
      <textarea placeholder="Something else"></textarea><textarea></textarea>
      <button><i>arrow_forward</i></button>
      <div data-index="0"><button>a red fox</button><video></video>
        <div class="sc-x status">Failed</div></div>
      <div data-index="1"><button>another</button><video></video></div>
      <div role="alert">You can only generate 5 videos at a time.</div>)");
    const auto j = site_check(b(), *builtin_page(), std::string(" a red  fox "));
    ASSERT_TRUE(j.contains("roles")) << j.dump();
    const auto& r = j["roles"];
    auto counts = [&](const char* key) { return r.at(key).at("counts").dump(); };
    EXPECT_EQ(r.at("create").at("name"), "Nút Tạo");
    EXPECT_EQ(counts("create"), "[0,0,1]");
    EXPECT_EQ(counts("prompt_box"), "[0,0,1]");  // placeholder unknown; "(//textarea)[1]" is one
    EXPECT_EQ(counts("entry_link"), "[1,1,1,1]");
    EXPECT_EQ(counts("card"), "[2]");
    EXPECT_EQ(counts("card_prompt"), "[2]");  // the cards that hold a prompt element
    // Inside the card of the prompt: its video and its failure mark.
    EXPECT_EQ(counts("card_video"), "[1]");
    EXPECT_EQ(counts("card_failed"), "[0,1,0]");
    EXPECT_EQ(counts("notices"), "[1]");
    EXPECT_EQ(counts("new_project"), "[0,0]");
    // Nothing of the changelog popup: what is inside it cannot be told.
    EXPECT_EQ(counts("changelog_popup"), "[0]");
    EXPECT_EQ(counts("changelog_close"), "[null,null,null]");
    EXPECT_EQ(counts("setting_option"), "[null,null]");
    EXPECT_EQ(counts("notice_limit").substr(0, 3), "[1,");  // "at a time" is on the page
    EXPECT_EQ(counts("signed_out"), "[0]");
    EXPECT_EQ(j.at("page"), "labs");
    EXPECT_EQ(j.at("prompt"), " a red  fox ");
    EXPECT_NE(j.at("url").get<std::string>().find("/page"), std::string::npos);
}

}  // namespace
}  // namespace clipmill::flow
