// What to do about a raw error the system, libcurl or Chrome wrote in English
// ("net::ERR_CONNECTION_REFUSED …", "No such file or directory"): the command
// line prints it as it came, for a search or a bug report, and one Vietnamese
// line after it says what the user can do.
#pragma once
#include <optional>
#include <string>

namespace clipmill::cli {

// The line of advice for a message that carries a known raw error, or
// nothing (a message of the program's own, an error without a known remedy).
std::optional<std::string> advice_for(const std::string& error);

// `message` followed, when advice_for knows one, by its advice on a line of
// its own that carries the message's "[tag] " too, so that the lines of
// several accounts stay told apart.
std::string with_advice(const std::string& message);

}  // namespace clipmill::cli
