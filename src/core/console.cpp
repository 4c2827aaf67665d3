#include "core/console.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#endif

namespace clipmill {

#if defined(_WIN32)

namespace {

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
    std::vector<std::string> out;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return out;
    for (int i = 1; i < n; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

bool use_utf8_console() {
    // Output into a pipe or a file is bytes already; only a console reads
    // them through a code page. The C runtime, writing to a console in text
    // mode, would first turn each byte into a character of its own locale
    // ("ổ" becoming three Latin letters): the console's streams are made
    // binary, so our bytes reach the console as they are.
    bool console = false;
    for (std::FILE* f : {stdout, stderr}) {
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
        DWORD mode = 0;
        if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) continue;
        std::fflush(f);
        _setmode(_fileno(f), _O_BINARY);
        // A console stream is unbuffered, so a character's bytes may reach
        // the console one write at a time, each too short to decode. Lines
        // are written whole instead, up to the next flush.
        std::setvbuf(f, nullptr, _IOFBF, 1 << 14);
        console = true;
    }
    if (!console || GetConsoleOutputCP() == CP_UTF8) return true;
    return SetConsoleOutputCP(CP_UTF8) != 0;
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

bool use_utf8_console() { return true; }

#endif

}  // namespace clipmill
