#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/files/text_encoding.h"
#include "platform/process/termination_signals.h"
#include "platform/unique_handle_windows.h"

namespace qftp::platform {

namespace {

// A console closing (or the user logging off) ends the process as soon as
// the handler returns; the handler holds it back this long so that the
// server can stop in order. The system allows about five seconds.
constexpr DWORD kCloseGraceMilliseconds = 4500;

// A new unset event; not valid() when the host refused one.
UniqueKernelHandle NewEvent(bool manual_reset) {
  return UniqueKernelHandle(::CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr));
}

// What the console's handler and the waiting thread share.
struct ConsoleWake {
  UniqueKernelHandle wake = NewEvent(false);  // set for a console event and for Cancel()
  std::atomic<int> pending{0};
  std::atomic<bool> cancelled{false};
};

// The console's handler runs on a thread of its own that the system starts;
// it finds the waiting object here.
std::mutex g_current_mutex;
ConsoleWake* g_current = nullptr;  // guarded by g_current_mutex

// Set once the waiting object is gone, so that a closing console's handler
// stops holding the process back. Lives as long as the process.
const UniqueKernelHandle& EndedEvent() {
  static const UniqueKernelHandle ended = NewEvent(true);
  return ended;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  {
    const std::lock_guard lock(g_current_mutex);
    if (g_current == nullptr) return FALSE;
    g_current->pending.fetch_add(1);
    ::SetEvent(g_current->wake.get());
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::WaitForSingleObject(EndedEvent().get(), kCloseGraceMilliseconds);
  }
  return TRUE;
}

}  // namespace

struct TerminationSignals::Host {
  ConsoleWake state;
};

TerminationSignals::TerminationSignals() : host_(std::make_unique<Host>()) {
  EndedEvent();
  {
    const std::lock_guard lock(g_current_mutex);
    g_current = &host_->state;
  }
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals() {
  ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  {
    const std::lock_guard lock(g_current_mutex);
    if (g_current == &host_->state) g_current = nullptr;
  }
  ::SetEvent(EndedEvent().get());
}

bool TerminationSignals::Wait() {
  for (;;) {
    if (host_->state.cancelled.load()) return false;
    int pending = host_->state.pending.load();
    while (pending > 0) {
      if (host_->state.pending.compare_exchange_weak(pending, pending - 1)) return true;
    }
    if (!host_->state.wake.valid() ||
        ::WaitForSingleObject(host_->state.wake.get(), INFINITE) != WAIT_OBJECT_0) {
      return false;
    }
  }
}

void TerminationSignals::Cancel() {
  host_->state.cancelled.store(true);
  if (host_->state.wake.valid()) ::SetEvent(host_->state.wake.get());
}

std::string ExecutablePath() {
  // Long paths do not fit MAX_PATH; the buffer grows until the name does.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return Utf8FromWide(path);
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

}  // namespace qftp::platform
