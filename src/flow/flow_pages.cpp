#include "flow/flow_pages.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;

namespace {

constexpr const char* SCROLL_TO_CENTER = "arguments[0].scrollIntoView({block:'center'});";

std::chrono::milliseconds ms(Secs s) {
    return s.count() <= 0 ? std::chrono::milliseconds(0) : std::chrono::ceil<std::chrono::milliseconds>(s);
}

std::string prefix(const std::string& who) { return "[" + who + "] "; }

bool try_entry(wd::Browser& driver, const wd::By& by, Secs wait) {
    try {
        const wd::Element link = wd::wait_clickable(driver, by, ms(wait));
        wd::script_click(driver, link);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One round over the new-project candidates; the one clicked, if any.
std::optional<RoleMatch> click_new_project_once(wd::Browser& driver, const PageDescription& page) {
    try {
        const auto button = find_role(driver, page, Role::NewProject, 1s, true);
        if (!button) return std::nullopt;
        wd::script_click(driver, button->element);
        return button;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool browser_answers(wd::Browser& driver) {
    try {
        driver.current_url();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string typeable_prompt(std::string_view prompt_text) {
    // Typing sends a tab as the Tab key, which moves the focus out of the
    // prompt box and leaves Flow with the words before it, and a line break
    // as the Enter key, which submits on a chat-style prompt box before the
    // prompt is whole. A space stands in for each (CR LF is one line break):
    // the page's normalize-space() treats them alike, and the card locator is
    // made from this typed text, so it still names the card.
    std::string typed;
    typed.reserve(prompt_text.size());
    for (std::size_t i = 0; i < prompt_text.size(); ++i) {
        const char c = prompt_text[i];
        if (c == '\t' || c == '\n') {
            typed += ' ';
        } else if (c == '\r') {
            typed += ' ';
            if (i + 1 < prompt_text.size() && prompt_text[i + 1] == '\n') ++i;
        } else if (prompt_text.substr(i, 3) == "\xE2\x80\xA8" || prompt_text.substr(i, 3) == "\xE2\x80\xA9") {
            typed += ' ';  // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
            i += 2;
        } else {
            typed += c;
        }
    }
    return typed;
}

std::size_t click_create_with_flow(wd::Browser& driver, const PageDescription& page, LogSink& logger,
                                   const std::string& who, Secs entry_wait) {
    logger.log(prefix(who) + "Tìm 'Create with Flow'…");

    const auto& entries = page.candidates(Role::EntryLink);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < entries.size() && !clicked; ++i) {
        if (try_entry(driver, by_of(entries[i]), entry_wait)) clicked = i;
    }
    if (!clicked) throw wd::TimeoutError("Không tìm thấy 'Create with Flow'.");

    try {
        wd::wait_window_count(driver, 2, 5s);
        const auto handles = driver.window_handles();
        if (!handles.empty()) driver.switch_to_window(handles.back());
        logger.log(prefix(who) + "Đã chuyển tab Flow.");
    } catch (const wd::TimeoutError&) {
        logger.log(prefix(who) + "Mở trong tab hiện tại.");
    }

    try {
        wd::wait_url_contains(driver, page.addresses.app, 3s);
    } catch (const wd::TimeoutError&) {
    }
    return *clicked;
}

bool dismiss_flow_changelog_if_present(wd::Browser& driver, const PageDescription& page, LogSink& logger,
                                       const std::string& who, Secs quick_timeout) {
    // Each candidate of the popup gets its share of the look, so an absent
    // popup costs the same however many candidates there are.
    const auto& popups = page.candidates(Role::ChangelogPopup);
    std::optional<wd::Element> popup;
    for (const Candidate& c : popups) {
        try {
            popup = wd::wait_present(driver, by_of(c), ms(quick_timeout / static_cast<double>(popups.size())));
            break;
        } catch (...) {
        }
    }
    if (!popup) return false;

    for (const Candidate& c : page.candidates(Role::ChangelogClose)) {
        try {
            const wd::Element button = wd::wait_clickable(driver, by_of(c), 800ms, popup);
            wd::script_click(driver, button);
            logger.log(prefix(who) + "Đã đóng popup changelog.");
            std::this_thread::sleep_for(100ms);
            return true;
        } catch (const std::exception&) {
        }
    }

    // A popup whose wording we do not know: its last button is the one that
    // moves on in every variant seen so far.
    for (const Candidate& c : page.candidates(Role::ChangelogButtons)) {
        try {
            const auto all = driver.find_all_from(*popup, by_of(c));
            if (all.empty()) continue;
            wd::script_click(driver, all.back());
            logger.log(prefix(who) + "Đã đóng popup (fallback).");
            std::this_thread::sleep_for(100ms);
            return true;
        } catch (...) {
        }
    }
    return false;
}

std::optional<RoleMatch> find_role(wd::Browser& driver, const PageDescription& page, Role role,
                                   std::chrono::milliseconds wait, bool clickable) {
    const auto& list = page.candidates(role);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            try {
                const auto found = driver.find_all(by_of(list[i]));
                if (found.empty()) continue;
                // The first match only: a hidden first match is waited on,
                // never skipped for a later one of the same candidate.
                const wd::Element& e = found.front();
                if (clickable && !(driver.is_displayed(e) && driver.is_enabled(e))) continue;
                return RoleMatch{e, i, list.size()};
            } catch (const wd::BrowserError& e) {
                // An element gone between the look and the check is "not
                // yet"; a browser that is gone is the caller's.
                if (e.session_lost()) throw;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

RoleMatch find_prompt_box(wd::Browser& driver, const PageDescription& page) {
    const auto& list = page.candidates(Role::PromptBox);
    // As long as each candidate had its own wait before.
    if (auto box = find_role(driver, page, Role::PromptBox, 3s * static_cast<int>(list.size()), false)) return *box;
    throw RoleNotFound(Role::PromptBox, list.size());
}

wd::Element find_textarea(wd::Browser& driver, const PageDescription& page) {
    return find_prompt_box(driver, page).element;
}

bool click_create(wd::Browser& driver, const PageDescription& page, LogSink& logger, const std::string& who,
                  int passes) {
    const auto& list = page.candidates(Role::Create);
    for (int pass = 0; pass < passes; ++pass) {
        std::optional<RoleMatch> found;
        try {
            found = find_role(driver, page, Role::Create, 1s * static_cast<int>(list.size()), true);
        } catch (const std::exception&) {
        }
        if (found) {
            try {
                const wd::Element button = found->element;
                driver.execute(SCROLL_TO_CENTER, {button.to_json()});
                try {
                    wd::script_click(driver, button);
                } catch (const wd::BrowserError& e) {
                    // A browser that went during the click may have passed it
                    // to the page first: the press, and its cost, is unknown.
                    if (!browser_answers(driver)) throw CreatePressLost(e);
                    throw;
                }
                logger.log(prefix(who) + "Click 'Tạo'.");
                return true;
            } catch (const CreatePressLost&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    logger.log(prefix(who) + "Không thể bấm 'Tạo'.");
    return false;
}

bool answer_generate_confirmation(wd::Browser& driver, const PageDescription& page) {
    if (!page.has(Role::ConfirmGenerate)) return false;
    const auto button = find_role(driver, page, Role::ConfirmGenerate, 0ms, true);
    if (!button) return false;
    wd::script_click(driver, button->element);
    return true;
}

std::optional<RoleMatch> find_create(wd::Browser& driver, const PageDescription& page, int passes) {
    const auto& list = page.candidates(Role::Create);
    for (int pass = 0; pass < passes; ++pass) {
        try {
            if (auto found = find_role(driver, page, Role::Create, 1s * static_cast<int>(list.size()), false)) return found;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<RoleMatch> click_new_project(wd::Browser& driver, const PageDescription& page, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        if (auto clicked = click_new_project_once(driver, page)) return clicked;
        std::this_thread::sleep_for(150ms);
    }
    return std::nullopt;
}

std::optional<std::string> model_for_page(const PageDescription& page, const std::optional<std::string>& model_name) {
    if (model_name && !model_name->empty()) return model_name;
    if (!page.default_model.empty()) return page.default_model;
    return std::nullopt;
}

void open_new_project(wd::Browser& driver, const PageDescription& page, LogSink& logger, const std::string& who,
                      int new_project_passes) {
    // A page without a new-project button (a project already open) is used
    // as it is, so running out of passes is no error.
    click_new_project(driver, page, new_project_passes);
    dismiss_flow_changelog_if_present(driver, page, logger, who);
}

}  // namespace clipmill::flow
