// What the status line needs to know of standard output: whether it is a
// terminal that takes a carriage return and erase-to-end-of-line, and how
// wide it is.
#pragma once
#include <string>
#include <string_view>

namespace clipmill::cli {

// False for a terminal that says it takes no escape sequences (TERM=dumb,
// as in an editor's shell buffer).
bool term_takes_escapes(const char* term);

// True when standard output is a terminal the status line can be drawn on.
// On Windows the console is switched to its escape-sequence mode first; a
// console that refuses (an old one) gets no status line, and nor does a
// terminal named "dumb".
bool stdout_takes_status_line();

// Columns of the terminal on standard output; 0 when unknown.
int stdout_columns();

// `text` cut to fit on one row of `columns` (one column is left free, so the
// cursor never wraps to a new row); whole when `columns` is 0 or less.
// Counted in display columns: wide characters take two, and so do the
// ambiguous ones (the middle dot, many Vietnamese letters).
std::string fit_to_row(std::string_view text, int columns);

}  // namespace clipmill::cli
