#include "diagnostics/timestamp.hpp"

#include <chrono>

namespace clipmill::diagnostics {

std::string ts_str(std::time_t t) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return std::string(buf, n);
}

std::string ts_str() { return ts_str(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())); }

}  // namespace clipmill::diagnostics
