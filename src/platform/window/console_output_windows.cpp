/*
 * Counts the processes attached to the console and detaches at exactly one; failure counts zero.
 */
#include <windows.h>

#include "platform/window/console_output.h"

namespace qftp::platform {

void GiveUpOwnConsole() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace qftp::platform
