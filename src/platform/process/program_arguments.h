// The program's command-line arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace qftp::platform {

// The arguments after the program name. Linux: argv as given. Windows: the
// process's UTF-16 command line split by the system's rules (argv there is
// in the ANSI code page and loses every character outside it).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace qftp::platform
