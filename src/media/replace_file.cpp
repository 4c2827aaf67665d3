#include "media/replace_file.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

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

std::filesystem::path kept_aside_path(const std::filesystem::path& to) {
    return to.parent_path() / u8path(u8string(to.stem()) + ".new" + u8string(to.extension()));
}

PlacedFile replace_or_keep_aside(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::chrono::milliseconds patience, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    // A player lets go of its file within moments of being closed; a short
    // pause between tries notices that without keeping the disk busy.
    constexpr auto PAUSE = std::chrono::milliseconds(250);
    const auto deadline = Clock::now() + patience;
    std::string error;
    for (;;) {
        try {
            replace_file(from, to);
            return PlacedFile{to, {}};
        } catch (const std::system_error& e) {
            error = e.what();
        }
        if ((cancel && cancel->load()) || Clock::now() >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(PAUSE, left));
    }
    const std::filesystem::path aside = kept_aside_path(to);
    try {
        replace_file(from, aside);
        return PlacedFile{aside, error};
    } catch (const std::system_error&) {
        // The folder takes no new name either: the file stays where it is.
        return PlacedFile{from, error};
    }
}

}  // namespace clipmill::media
