// Building a Windows command line: a new process gets one string, which its
// C runtime (or CommandLineToArgvW) splits into arguments again. Quoting each
// argument by the rules of that split makes every argument arrive exactly as
// given, blanks, quotes and backslashes included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp::platform {

// One argument as the split reads it back: left as it is when it has no
// blank, tab, line break or quote and is not empty; otherwise enclosed in
// quotes, each quote escaped with a backslash, and backslashes doubled where
// they precede a quote (an escaped one or the closing one).
std::string QuoteCommandLineArgument(std::string_view argument);

// The whole command line: the program's path in quotes (the split reads the
// program name up to the next quote, without escapes, and a Windows path
// holds no quote), then each argument quoted as above, separated by blanks.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// Whether Windows would run `program` through its command interpreter (a
// batch file: ".bat" or ".cmd" in any letter case). The interpreter reads
// the command line by rules of its own, under which an argument such as a
// password could run commands; such a program is not started.
bool RunsThroughCommandInterpreter(std::string_view program);

}  // namespace qftp::platform
