// The program's own arguments and console as UTF-8 on every system. On
// Windows a narrow main() receives its arguments in the ANSI code page,
// which holds few Vietnamese letters ("Khổ dọc" arrives as "Kh? d?c"), and
// the console shows our UTF-8 bytes in its OEM code page unless told
// otherwise; elsewhere both are UTF-8 already.
#pragma once
#include <string>
#include <vector>

namespace clipmill {

// The arguments after the program's name. On Windows they are read again
// from the process's UTF-16 command line (argv is ignored); elsewhere argv
// is taken as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Windows: the attached console, if any, shows what the program writes as
// UTF-8. True when it does (or when there is nothing to switch: no console,
// or another system).
bool use_utf8_console();

}  // namespace clipmill
