// The simulator's HTML pages and static assets, in Vietnamese or English.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow_sim.hpp"

namespace clipmill::sim {

// The texts of the Flow pages in one language.
struct PageTexts {
    std::string new_project, settings, create, placeholder, generating;
    std::string label_outputs, label_model, label_aspect;
    std::string landscape, portrait;
    std::string changelog_title, changelog_known;
    std::vector<std::string> changelog_fallback;
    std::string signin, signin_title, home_heading, vipham, about_intro;
    // The entry link's text, the texts of the "[fail]" and "[failsc]" cards,
    // and where the changelog frame lives.
    std::string entry, failed_generation, failed_short, changelog_path;
    // Refusals of a Create; they reach a page only in the answer to a refused
    // Create, so a healthy page never holds "try again". "{k}" is the limit.
    std::string toast_concurrent, toast_rate, unusual_traffic;
};

// Today's page in one language.
const PageTexts& texts_for(const std::string& lang);
// The page a config asks for: today's, or the reskinned one.
const PageTexts& texts_for(const SimConfig& c);

// The options of the three comboboxes, and the values a new project starts with.
std::vector<std::string> outputs_options();
std::vector<std::string> model_options();
std::vector<std::string> aspect_options(const std::string& lang);
nlohmann::json initial_settings(const std::string& lang);

std::string html_escape(const std::string& s);

std::string about_page(const SimConfig& c);
std::string signin_page(const SimConfig& c, const std::string& continue_to);
// Flow's home or a project page; `boot` becomes window.SIM for flow.js.
std::string flow_page(const SimConfig& c, const nlohmann::json& boot, bool project);
std::string changelog_frame_page(const SimConfig& c);
// The page a blocked account gets for every Flow page (with HTTP 429).
std::string unusual_traffic_page(const SimConfig& c);
std::string selfcheck_page();

const std::string& flow_js();
const std::string& selfcheck_js();
const std::string& style_css();

}  // namespace clipmill::sim
