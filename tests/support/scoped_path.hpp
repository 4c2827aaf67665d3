// PATH set to a value for the life of the object, for tests that make a
// program (ffmpeg, an opener) missing or stand in for it; a PATH that was
// not set is unset again.
#pragma once
#include <cstdlib>
#include <string>

namespace clipmill::testkit {

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (old) saved_ = old;
        set(value.c_str());
    }
    ~ScopedPath() { set(had_ ? saved_.c_str() : nullptr); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    static void set(const char* value) {
#if defined(_WIN32)
        _putenv_s("PATH", value ? value : "");
#else
        if (value) {
            ::setenv("PATH", value, 1);
        } else {
            ::unsetenv("PATH");
        }
#endif
    }

    bool had_ = false;
    std::string saved_;
};

}  // namespace clipmill::testkit
