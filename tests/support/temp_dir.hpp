// A temporary working folder for a test: made fresh, entered, left and
// removed at the end. The program's folders are computed from it.
#pragma once
#include <filesystem>

namespace clipmill::testkit {

class TempWorkDir {
public:
    explicit TempWorkDir(const char* name_hint = "clipmill");
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

// A fresh empty folder (not entered), removed by the caller or left in /tmp.
std::filesystem::path make_temp_dir(const char* name_hint);

}  // namespace clipmill::testkit
