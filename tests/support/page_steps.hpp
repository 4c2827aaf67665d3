// Page steps for tests that drive Flow's page by hand: a first send (a new
// project, the settings made and read back, the prompt typed, Create
// pressed) and a later one, built from the same page interactions the
// program's send step uses, without its price, budget and record checks.
// The program itself presses Create only through its send step.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "core/log_sink.hpp"
#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

// Throws SettingNotMade when a setting cannot be made or does not take
// (Create is then not pressed), RoleNotFound without a prompt box.
bool prepare_first_project(webdriver::Browser& driver, const PageDescription& page, LogSink& logger,
                           const std::string& who, const std::string& prompt_text,
                           const std::optional<std::string>& model_name,
                           const std::optional<std::string>& aspect_choice, int new_project_passes = 8);

bool type_next_prompt(webdriver::Browser& driver, const PageDescription& page, const std::string& prompt_text,
                      LogSink& logger, const std::string& who,
                      std::chrono::duration<double> changelog_wait = std::chrono::milliseconds(1200));

}  // namespace clipmill::flow
