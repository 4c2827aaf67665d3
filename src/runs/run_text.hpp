// Small text helpers shared by the run engines' log lines.
#pragma once
#include <exception>
#include <string>

#include "runs/run_timings.hpp"

namespace clipmill::runs {

// "[who] " + msg
inline std::string tagged(const std::string& who, const std::string& msg) { return "[" + who + "] " + msg; }

// A duration in seconds as the log lines show it: whole seconds without a fraction.
std::string secs_text(Secs s);

// A number of credits as the log lines show it: "20 credit".
inline std::string credits_text(long long credits) { return std::to_string(credits) + " credit"; }

// The text of a caught error.
std::string error_text(const std::exception& e);

}  // namespace clipmill::runs
