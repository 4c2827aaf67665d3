// Helpers shared by the Windows platform tests: the child program's path,
// UTF-16 <-> UTF-8 through the Windows API itself (independent of the code
// under test), a guard against hangs, and a scoped change of PATH.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace clipmill::wintest {

inline std::wstring to_wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string to_utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The helper program built beside the test executable.
inline std::filesystem::path child_exe() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"clipmill_child.exe";
}

// Runs f on a thread of its own; a call that hangs (a pipe nobody drains)
// fails the test run at once instead of waiting for CTest's time-out.
template <class F>
auto within(std::chrono::seconds limit, F f) {
    auto fut = std::async(std::launch::async, std::move(f));
    if (fut.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "FATAL: %s hung for more than %lld s\n",
                     ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return fut.get();
}

// Sets PATH for the lifetime of the object, in both the C runtime's copy of
// the environment and the process's own (_wputenv_s updates both).
class ScopedPath {
public:
    explicit ScopedPath(const std::wstring& value) {
        const wchar_t* old = _wgetenv(L"PATH");
        if (old) previous_ = old;
        _wputenv_s(L"PATH", value.c_str());
    }
    ~ScopedPath() { _wputenv_s(L"PATH", previous_ ? previous_->c_str() : L""); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::wstring> previous_;
};

}  // namespace clipmill::wintest
