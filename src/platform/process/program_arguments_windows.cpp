/*
 * Splits the process's own UTF-16 command line and converts each piece after the first to UTF-8; a
 * failed split gives an empty list.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "platform/files/text_encoding.h"
#include "platform/process/program_arguments.h"

namespace qftp::platform {

namespace {
// The pointers and their strings share one block, so one LocalFree releases both.
struct LocalFreer {
  void operator()(LPWSTR* block) const { ::LocalFree(block); }
};
}  // namespace

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> split(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (!split) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(split.get()[i]));
  return arguments;
}

}  // namespace qftp::platform
