// A child with a narrow main(), as clipmill-cli has, for the UTF-8 tests. It
// is built twice: without and with the UTF-8 manifest. First argument:
//   args <file> ...  write into <file> the ANSI code page (decimal), then
//                    0x01, the arguments after <file> as utf8_arguments gives
//                    them, then 0x01, the same arguments as the narrow argv
//                    holds them; each argument ended by a NUL byte
//   console          switch the console to UTF-8, write a Vietnamese line to
//                    standard output and read the console's own characters
//                    back; exit 0 when they are the line's, 1 when not, 2
//                    when there is no console to read
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "core/console.hpp"

namespace {

int report_args(int argc, char** argv) {
    if (argc < 3) return 3;
    std::string out = std::to_string(GetACP()) + '\x01';
    const auto args = clipmill::utf8_arguments(argc, argv);
    for (std::size_t i = 2; i < args.size(); ++i) out += args[i] + '\0';
    out += '\x01';
    for (int i = 3; i < argc; ++i) out += std::string(argv[i]) + '\0';
    std::ofstream(argv[2], std::ios::binary) << out;
    return 0;
}

int console_check() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return 2;
    if (!clipmill::use_utf8_console()) return 1;
    // The status line's own characters: Vietnamese letters, the middle dot and a tick.
    const std::wstring want = L"2/5 xong \u00b7 1 l\u1ed7i \u00b7 c\u00f2n ~0:42 \u2713";
    std::cout << "2/5 xong \xc2\xb7 1 l\xe1\xbb\x97i \xc2\xb7 c\xc3\xb2n ~0:42 \xe2\x9c\x93" << std::flush;
    wchar_t got[64] = {};
    DWORD n = 0;
    COORD at = {0, info.dwCursorPosition.Y};
    if (!ReadConsoleOutputCharacterW(out, got, static_cast<DWORD>(want.size()), at, &n)) return 1;
    const bool same = std::wstring(got, n) == want;
    std::fprintf(stderr, "\n%s:", same ? "console shows the UTF-8 text" : "console garbled the UTF-8 text");
    for (DWORD i = 0; i < n; ++i) std::fprintf(stderr, " %04x", static_cast<unsigned>(got[i]));
    std::fprintf(stderr, "\n");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "args") == 0) return report_args(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "console") == 0) return console_check();
    return 3;
}
