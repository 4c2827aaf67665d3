#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <string>

#include "core/paths.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace clipmill::testkit {

std::filesystem::path make_temp_dir(const char* name_hint) {
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    const long pid = 0;
#else
    const long pid = static_cast<long>(getpid());
#endif
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto dir = std::filesystem::temp_directory_path() /
               (std::string(name_hint) + "-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" +
                std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

TempWorkDir::TempWorkDir(const char* name_hint) : dir_(make_temp_dir(name_hint)) {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    init_program_folders();
}

TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    init_program_folders();
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace clipmill::testkit
