/*
 * Drives a single prompt through Flow's page: a first send opens a project and makes its settings
 * before typing, a later one goes straight to the prompt box. Both log the length of the typed
 * text and return what click_create reports.
 */
#include "support/page_steps.hpp"

#include <memory>

#include "core/text.hpp"
#include "flow/flow_pages.hpp"
#include "flow/page_interactions.hpp"

namespace clipmill::flow {

namespace {

void log_typed(LogSink& logger, const std::string& who, const char* which, const std::string& typed) {
    // Code points, not UTF-8 bytes: "Mưa" logs 3, where size() would give 4.
    logger.log("[" + who + "] Nhập prompt " + which + " (" + std::to_string(text::code_point_count(typed)) +
               " kí tự).");
}

}  // namespace

bool prepare_first_project(webdriver::Browser& driver, const PageDescription& page, LogSink& logger,
                           const std::string& who, const std::string& prompt_text,
                           const std::optional<std::string>& model_name,
                           const std::optional<std::string>& aspect_choice, int new_project_passes) {
    // interactions_for is given a shared pointer, so the caller's page is copied rather than
    // pointed at.
    const auto described = std::make_shared<const PageDescription>(page);
    const PageInteractions on = interactions_for(described);
    open_new_project(driver, page, logger, who, new_project_passes);
    SendSettings wanted;
    wanted.model = model_name;
    wanted.aspect = aspect_choice;
    // Comes before typing, so a throw here leaves the prompt untyped and Create unpressed.
    on.settings->make(driver, wanted);
    // The argument is evaluated first: a throw while typing logs nothing, and the count is of the
    // text type() returned, not of prompt_text.
    log_typed(logger, who, "đầu", on.prompt_box->type(driver, prompt_text));
    return click_create(driver, page, logger, who);
}

// Makes no settings, so this send relies on those the page already holds.
bool type_next_prompt(webdriver::Browser& driver, const PageDescription& page, const std::string& prompt_text,
                      LogSink& logger, const std::string& who, std::chrono::duration<double> changelog_wait) {
    const auto described = std::make_shared<const PageDescription>(page);
    const PageInteractions on = interactions_for(described);
    dismiss_flow_changelog_if_present(driver, page, logger, who, changelog_wait);
    log_typed(logger, who, "mới", on.prompt_box->type(driver, prompt_text));
    return click_create(driver, page, logger, who);
}

}  // namespace clipmill::flow
