// Building a Windows command line: a new process gets one string, which its
// C runtime (or CommandLineToArgvW) splits into arguments again. Quoting each
// argument by the rules of that split makes every argument arrive exactly as
// given, blanks, quotes and backslashes included.
#pragma once

#include <optional>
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

// Whether Windows runs `program` through its command interpreter (a batch
// file: ".bat" or ".cmd" in any letter case).
bool RunsThroughCommandInterpreter(std::string_view program);

// The command line that runs the batch file `script` through the command
// interpreter `interpreter` with `arguments`. The interpreter reads the line
// by rules of its own, under which a client's user name or password could
// run commands: every part is enclosed in quotes, inside which "&", "|",
// "<", ">", "(", ")" and "^" are plain characters; delayed expansion and
// AutoRun commands are off. A quote, "%" (expanded even inside quotes) or a
// line break cannot be made plain, so any part holding one gives nullopt
// and the script is not started. The script gets each argument in quotes
// ("%~1" reads it without them).
std::optional<std::string> BuildBatchCommandLine(std::string_view interpreter,
                                                 std::string_view script,
                                                 const std::vector<std::string>& arguments);

}  // namespace qftp::platform
