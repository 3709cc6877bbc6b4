#include <windows.h>

#include <optional>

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
  std::string application = program;
  std::optional<std::string> command_line = BuildCommandLine(program, arguments);
  if (RunsThroughCommandInterpreter(program)) {
    // A batch file runs in the system's own command interpreter, never one
    // found on a search path or named by the environment.
    wchar_t system_folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    application = Utf8FromWide(std::wstring_view(system_folder, length)) + "\\cmd.exe";
    command_line = BuildBatchCommandLine(application, program, arguments);
    if (!command_line) return false;
  }
  const std::wstring wide_application = WidePath(application);
  std::wstring wide_command_line = WideFromUtf8(*command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // A program with a window of its own starts minimised and without taking
  // the focus from the user; a console program gets no console window.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMINNOACTIVE;
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited, standard ones included; a process group
  // of its own keeps the server's Ctrl+C from reaching it.
  if (!::CreateProcessW(wide_application.c_str(), wide_command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace qftp::platform
