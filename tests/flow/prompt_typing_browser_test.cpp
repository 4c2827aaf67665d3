// A prompt typed into a project page and found again on its card, in
// headless Chromium: the page stands in for Flow's project page and draws a
// card that shows the prompt box's text on its button when Create is pressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_page_suite.hpp"
#include "fixture_server.hpp"
#include "flow/flow_pages.hpp"
#include "support/page_steps.hpp"
#include "flow/site_loader.hpp"
#include "flow/result_cards.hpp"

namespace clipmill::flow {
namespace {

using namespace std::chrono_literals;

constexpr const char* PROJECT_PAGE = R"(
<textarea placeholder="Tạo một video bằng văn bản…"></textarea>
<input placeholder="what the Tab key reaches next">
<button id="create"><span>Tạo</span></button>
<div id="cards"></div>
<script>
window.sent = [];
document.getElementById('create').addEventListener('click', function () {
  var text = document.querySelector('textarea').value;
  var card = document.createElement('div');
  card.setAttribute('data-index', String(window.sent.length));
  var button = document.createElement('button');
  button.textContent = text;
  card.appendChild(button);
  document.getElementById('cards').appendChild(card);
  window.sent.push(text);
});
</script>)";

class PromptTyping : public testkit::BrowserPageSuite {
protected:
    testkit::LineLog log;
};

TEST_F(PromptTyping, EveryPromptReachesThePageWholeAndFindsItsCard) {
    const struct {
        const char* prompt;
        const char* sent;  // what the page's prompt box held at Create
        int typed_chars;
    } cases[] = {
        {"a red fox", "a red fox", 9},
        // A tab would be the Tab key and move the focus out of the box.
        {"fox\tat dawn\tin snow", "fox at dawn in snow", 19},
        {"\tleading tab", " leading tab", 12},
        // White space that XPath's normalize-space() keeps stays in the locator.
        {"\xC2\xA0no-break first", "\xC2\xA0no-break first", 15},
        {"ideographic last\xE3\x80\x80", "ideographic last\xE3\x80\x80", 17},
        {"cáo\xC2\xA0đỏ \t\xE3\x80\x80", "cáo\xC2\xA0đỏ  \xE3\x80\x80", 9},
    };
    open_fixture(PROJECT_PAGE);
    std::vector<std::string> want_sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        log.clear();
        type_next_prompt(b(), *builtin_page(), c.prompt, log, "T");
        want_sent.push_back(c.sent);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[T] Nhập prompt mới (" + std::to_string(c.typed_chars) +
                                                             " kí tự).",
                                                         "[T] Click 'Tạo'."}));
        EXPECT_EQ(wait_card_for_prompt(b(), *builtin_page(), c.prompt, 2s), card_xpath_for_prompt(*builtin_page(), c.prompt));
    }
    EXPECT_EQ(b().execute("return window.sent;"), nlohmann::json(want_sent));
}

// A chat-style prompt box, as Flow's newer page has: the Enter key submits
// what the box holds.
constexpr const char* CHAT_PAGE = R"(
<textarea placeholder="Tạo một video bằng văn bản…"></textarea>
<button id="create"><span>Tạo</span></button>
<div id="cards"></div>
<script>
window.sent = [];
function send() {
  var box = document.querySelector('textarea');
  var card = document.createElement('div');
  card.setAttribute('data-index', String(window.sent.length));
  var button = document.createElement('button');
  button.textContent = box.value;
  card.appendChild(button);
  document.getElementById('cards').appendChild(card);
  window.sent.push(box.value);
}
document.getElementById('create').addEventListener('click', send);
document.querySelector('textarea').addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); send(); }
});
</script>)";

TEST_F(PromptTyping, LineBreaksInAPromptAreTypedAsSpacesNotAsEnter) {
    const struct {
        const char* prompt;
        const char* sent;
    } cases[] = {
        {"first line\nsecond line", "first line second line"},
        {"windows\r\nline end", "windows line end"},
        {"old mac\rline end", "old mac line end"},
        {"line\xE2\x80\xA8separator", "line separator"},
        {"paragraph\xE2\x80\xA9separator", "paragraph separator"},
    };
    open_fixture(CHAT_PAGE);
    std::vector<std::string> want_sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        type_next_prompt(b(), *builtin_page(), c.prompt, log, "T");
        want_sent.push_back(c.sent);
        EXPECT_EQ(wait_card_for_prompt(b(), *builtin_page(), c.prompt, 2s), card_xpath_for_prompt(*builtin_page(), c.prompt));
    }
    EXPECT_EQ(b().execute("return window.sent;"), nlohmann::json(want_sent)) << "one submission per prompt, whole";
}

}  // namespace
}  // namespace clipmill::flow
