#include <windows.h>

#include "platform/command_line.h"
#include "platform/process_start.h"
#include "platform/text_encoding.h"
#include "platform/wide_path.h"

namespace qftp::platform {

// Windows keeps no zombies: a started program needs nothing more from us
// once its handles are closed.
struct ProcessStarter::Host {};

ProcessStarter::ProcessStarter() : host_(std::make_unique<Host>()) {}
ProcessStarter::~ProcessStarter() = default;

bool ProcessStarter::Start(const std::string& program, const std::vector<std::string>& arguments) {
  // The program is named on its own, so nothing on the command line can
  // choose another one, no search path is walked and no shell reads it; the
  // command line only carries the arguments to the new process.
  if (RunsThroughCommandInterpreter(program)) return false;
  const std::wstring application = WidePath(program);
  std::wstring command_line = WideFromUtf8(BuildCommandLine(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // A program with a window of its own starts minimised and without taking
  // the focus from the user; a console program gets no console window.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMINNOACTIVE;
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited, standard ones included; a process group
  // of its own keeps the server's Ctrl+C from reaching it.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace qftp::platform
