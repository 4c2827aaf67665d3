/*
 * Settles which Flow address and page description a command works with. site_or_report fills a
 * FlowSite from the options, the environment and load_site, and writes any fault to standard
 * error; site_command either writes out the built-in description or goes through site_or_report
 * and names the one in force.
 */
#include "cli/site_command.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/commands.hpp"
#include "flow/flow_address.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace clipmill::cli {

std::optional<flow::FlowSite> site_or_report(const CliOptions& o) {
    flow::FlowSite site;
    // The option wins, and the environment is then not looked at. A variable set to nothing counts
    // as unset; with neither, base_url keeps the value FlowSite starts with.
    if (o.flow_url) {
        site.base_url = *o.flow_url;
    } else if (const char* env = std::getenv(flow::FLOW_URL_ENV); env && *env) {
        // The same address the window takes from the environment.
        const flow::FlowAddress address = flow::check_flow_address(env, flow::FLOW_URL_ENV);
        if (address.error) {
            std::cerr << *address.error << std::endl;
            return std::nullopt;
        }
        site.base_url = address.url;
    }
    // Only a SiteError becomes printed lines; other exceptions go on to the caller.
    try {
        site.page = flow::load_site(o.site_file);
    } catch (const flow::SiteError& e) {
        for (const auto& line : e.lines()) std::cerr << line << std::endl;
        return std::nullopt;
    }
    return site;
}

int site_command(const CliOptions& o) {
    // Handled before site_or_report, so a faulty site file or address cannot keep the built-in
    // description from being printed.
    if (o.print_site) {
        const std::string_view bytes = flow::builtin_site_json();
#if defined(_WIN32)
        // Byte for byte: no line-end translation on the way out.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // Buffered bytes may fail only when they are flushed (a full disk, say), so the flush has
        // to precede the ferror test.
        std::fflush(stdout);
        return std::ferror(stdout) ? EXIT_SOME_MISSING : EXIT_ALL_DONE;
    }
    const auto site = site_or_report(o);
    if (!site) return EXIT_SETUP;
    std::cout << flow::site_in_force_text(*site->page) << std::endl;
    return EXIT_ALL_DONE;
}

}  // namespace clipmill::cli
