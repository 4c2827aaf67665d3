// The local-time stamp that names a dump's files.
#pragma once
#include <ctime>
#include <string>

namespace clipmill::diagnostics {

// The current local time as "%Y%m%d_%H%M%S".
std::string ts_str();
// The same form for a given moment (local time).
std::string ts_str(std::time_t t);

}  // namespace clipmill::diagnostics
