// The platform's line end for the text files we write (log file, merge list).
#pragma once

namespace clipmill {

#if defined(_WIN32)
inline constexpr const char* PLATFORM_EOL = "\r\n";
#else
inline constexpr const char* PLATFORM_EOL = "\n";
#endif

}  // namespace clipmill
