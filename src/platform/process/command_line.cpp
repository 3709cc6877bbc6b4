#include "platform/process/command_line.h"

namespace qftp::platform {

std::string QuoteCommandLineArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and one more escapes it.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows: backslashes before it are doubled too.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += QuoteCommandLineArgument(argument);
  }
  return line;
}

std::optional<std::string> BuildBatchCommandLine(std::string_view interpreter,
                                                 std::string_view script,
                                                 const std::vector<std::string>& arguments) {
  constexpr std::string_view kNeverPlain("\"%\r\n\0", 5);
  const auto plain = [&](std::string_view part) {
    return part.find_first_of(kNeverPlain) == std::string_view::npos;
  };
  if (!plain(script)) return std::nullopt;
  // /s: the interpreter drops the outermost quotes of what follows /c and
  // runs the rest as it stands.
  std::string line = "\"";
  line += interpreter;
  line += "\" /d /e:on /v:off /s /c \"\"";
  line += script;
  line += '"';
  for (const std::string& argument : arguments) {
    if (!plain(argument)) return std::nullopt;
    line += " \"";
    line += argument;
    line += '"';
  }
  line += '"';
  return line;
}

bool RunsThroughCommandInterpreter(std::string_view program) {
  // Windows ignores trailing dots and blanks of a name, so "run.bat. " is a
  // batch file too.
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
    program.remove_suffix(1);
  }
  if (program.size() < 4) return false;
  std::string extension(program.substr(program.size() - 4));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".bat" || extension == ".cmd";
}

}  // namespace qftp::platform
