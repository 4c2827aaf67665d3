/*
 * Turns durations and caught errors into the short text that the run engines put in their log
 * lines.
 */
#include "runs/run_text.hpp"

#include <cmath>
#include <cstdio>

namespace clipmill::runs {

std::string secs_text(Secs s) {
    const double v = s.count();
    // The tolerance absorbs rounding: 2.9999999999 prints as "3", 0.35 goes on to %g.
    if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string error_text(const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? std::string("lỗi không rõ") : what;
}

}  // namespace clipmill::runs
