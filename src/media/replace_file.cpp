#include "media/replace_file.hpp"

#include <system_error>

#include "core/paths.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

namespace clipmill::media {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(_WIN32)
    // MoveFileExW replaces an existing file within one volume as one step; the
    // partial file always lies beside its target, so no copy ever happens.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        throw std::system_error(static_cast<int>(err), std::system_category(),
                                "cannot replace " + u8string(to.filename()));
    }
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "cannot replace " + u8string(to.filename()));
    }
#endif
}

}  // namespace clipmill::media
