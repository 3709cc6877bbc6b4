/*
 * Finds a console for the process and reopens stdout and stderr on it, unless standard output
 * already leads somewhere.
 */
#include <windows.h>

#include <cstdio>

#include "platform/console_output.h"

namespace qftp::platform {
namespace {

bool LeadsSomewhere(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void ConnectConsole(bool create) {
  if (LeadsSomewhere(STD_OUTPUT_HANDLE)) return;
  // AllocConsole runs only after joining the parent's console has failed and `create` is set.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && !(create && ::AllocConsole())) return;
  // Log lines are UTF-8 inside the program.
  ::SetConsoleOutputCP(CP_UTF8);
  FILE* ignored = nullptr;
  ::freopen_s(&ignored, "CONOUT$", "w", stdout);
  ::freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace qftp::platform
