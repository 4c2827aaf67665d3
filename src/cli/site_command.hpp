// The description of Flow's page for the command line: the one in force for
// a command (--site FILE, else flow-site.json in the working folder, else the
// built-in one), and `clipmill-cli site`, which prints the built-in one or
// says which one is in force.
#pragma once
#include <optional>

#include "cli/cli_options.hpp"
#include "flow/flow_site.hpp"

namespace clipmill::cli {

// The site of a command: --flow-url and the description in force. On a bad
// description its lines go to standard error and no value is returned (the
// command then ends with exit status 2).
std::optional<flow::FlowSite> site_or_report(const CliOptions& o);

// `site --print`: the built-in description, byte for byte, on standard
// output. `site`: the line that says which description is in force, or its
// faults (exit status 2).
int site_command(const CliOptions& o);

}  // namespace clipmill::cli
