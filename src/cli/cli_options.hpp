// The command line of clipmill-cli, parsed into one plain record.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace clipmill::cli {

enum class Command { Help, Version, Run, Login, Merge, Doctor, Site };

struct CliOptions {
    Command command = Command::Help;
    std::string prompts_file;                      // run (required), merge (optional)
    bool headless = false;
    bool use_gpu = true;
    std::string model_entry;                       // a model menu entry; empty: the default entry
    std::string aspect_entry;                      // an aspect menu entry; empty: the default entry
    std::optional<std::string> flow_url;           // base URL of another Flow site
    std::string profile_name;                      // doctor, login: a profile folder name; empty: the program's own
    bool again = false;                            // login: sign in again on a profile that exists
    std::vector<std::string> profiles;             // run: the accounts to spread over; empty: the program's own
    std::optional<std::string> site_file;          // --site: a description of Flow's page merged over the built-in one
    bool print_site = false;                       // site --print: write the built-in description
    std::optional<long long> max_credits;          // run: the most credits one account may spend
    bool download_1080p = false;                   // run: --download 1080p
    std::optional<int> duration;                   // run: --duration SECONDS (4, 6, 8); none: 8
    bool plan_only = false;                        // run --plan: print the plan and its cost, send nothing
    bool yes = false;                              // run --yes: a plan over --max-credits goes ahead
};

struct ParseResult {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty
};

ParseResult parse_cli(const std::vector<std::string>& args);

// The help, in Vietnamese: every command and option with what it does.
std::string usage_text();

// What a usage error prints: the error, then one line that points at the
// help (the whole usage would bury the one line that matters).
std::string usage_error_text(const std::string& error);

// "clipmill-cli <version>" and a line end; the version is the project's own.
std::string version_text();

}  // namespace clipmill::cli
