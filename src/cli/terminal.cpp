/*
 * Asks the system whether standard output is a terminal, whether it takes escape sequences and how
 * wide it is, and cuts a line to that width. An unknown width is 0, which fit_to_row takes as no
 * limit, so the two can be chained without a test between them. Nothing is cached: a resized
 * window counts from the next call.
 */
#include "cli/terminal.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/columns.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace clipmill::cli {

// An unset TERM (null) counts as taking escapes.
bool term_takes_escapes(const char* term) { return !(term && std::string_view(term) == "dumb"); }

bool stdout_takes_status_line() {
    if (!term_takes_escapes(std::getenv("TERM"))) return false;
#if defined(_WIN32)
    if (!_isatty(_fileno(stdout))) return false;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // _isatty is true for other character devices too, such as NUL; GetConsoleMode succeeds only
    // for a real console.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // Adds the flag to the mode just read, so the console's other settings stay.
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

int stdout_columns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The window is measured, as
    // the buffer behind it can be wider.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
#endif
}

std::string fit_to_row(std::string_view text, int columns) {
    if (columns <= 0) return std::string(text);
    // 80 columns leave room for 79; a single column keeps 1, as 0 would leave no text at all.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    // Ambiguous characters count as two: counted one short, the line would
    // wrap on a terminal that shows them wide, and every redraw would then
    // leave a row behind.
    return text::first_columns(text, room, 2);
}

}  // namespace clipmill::cli
