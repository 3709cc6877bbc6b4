#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files/text_encoding.h"
#include "platform/files/wide_path.h"
#include "platform/process/command_line.h"
#include "platform/process/process_start.h"
#include "platform/unique_handle_windows.h"

namespace qftp::platform {

namespace {

// With more programs running than one wait can watch, the others are looked
// at again this often.
constexpr DWORD kRecheckMilliseconds = 100;

bool HasEnded(const UniqueKernelHandle& process) {
  // A handle that cannot be waited on would never report an end: let it go.
  return ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT;
}

}  // namespace

// Windows keeps no zombies: a started program needs nothing more from us
// once its handles are closed. The process handle is kept only to see the
// program end; closing it leaves the program running.
struct ProcessStarter::Host {
  std::mutex mutex_;
  // Closed only by the one waiting thread (or with the starter), so that a
  // handle it waits on stays open meanwhile; Start only adds.
  std::vector<UniqueKernelHandle> running_;  // guarded by mutex_
  // Manual-reset: once set, every wait ends at once.
  UniqueKernelHandle stop_waiting_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

ProcessStarter::ProcessStarter() : host_(std::make_unique<Host>()) {}
ProcessStarter::~ProcessStarter() = default;

bool ProcessStarter::WaitForFewerRunning(std::size_t limit, std::chrono::milliseconds timeout) {
  const auto end =
      std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  const HANDLE stop = host_->stop_waiting_.get();
  for (;;) {
    // The stop event comes first, so that it wins over an ended program.
    std::vector<HANDLE> handles{stop};
    bool all_watched = true;
    {
      const std::lock_guard lock(host_->mutex_);
      std::erase_if(host_->running_, HasEnded);
      if (host_->running_.size() < limit) return true;
      for (const UniqueKernelHandle& process : host_->running_) {
        if (handles.size() == MAXIMUM_WAIT_OBJECTS) {
          all_watched = false;
          break;
        }
        handles.push_back(process.get());
      }
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    DWORD slice =
        static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), INFINITE - 1));
    if (!all_watched) slice = std::min(slice, kRecheckMilliseconds);
    // Without the stop event (the host refused one) only the timeout ends
    // the wait early.
    const std::size_t first = stop == nullptr ? 1 : 0;
    const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size() - first),
                                                handles.data() + first, FALSE, slice);
    if (first == 0 && woke == WAIT_OBJECT_0) return false;
    if (woke == WAIT_FAILED) {
      // Never spin on a handle the system refuses: wait out the slice.
      if (stop == nullptr) return false;
      if (::WaitForSingleObject(stop, std::min(slice, kRecheckMilliseconds)) == WAIT_OBJECT_0) {
        return false;
      }
    }
  }
}

void ProcessStarter::StopWaiting() {
  if (host_->stop_waiting_.valid()) ::SetEvent(host_->stop_waiting_.get());
}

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
  // Only the process handle is kept; the thread's is closed on return.
  const UniqueKernelHandle first_thread(started.hThread);
  UniqueKernelHandle process(started.hProcess);
  const std::lock_guard lock(host_->mutex_);
  host_->running_.push_back(std::move(process));
  return true;
}

}  // namespace qftp::platform
