// file_lock.h on LockFileEx: a lock of the handle, so that two opens of the
// file exclude each other even within one process.
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/files/file_lock.h"
#include "platform/files/wide_path.h"

namespace qftp::platform {

namespace {

// The whole file, whatever its size: the lock file stays empty.
constexpr DWORD kAllLow = MAXDWORD;
constexpr DWORD kAllHigh = MAXDWORD;

std::string LastErrorText() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

FileLock::Native FileLock::Open(const std::string& path, std::string& reason) {
  // Read access is all a lock needs. Every other starter opens the file at
  // the same time; the handle is not inherited (no security attributes
  // asking for it).
  const HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = LastErrorText();
    return kNone;
  }
  return reinterpret_cast<Native>(handle);
}

FileLock::Attempt FileLock::TryLock(Native handle, std::string& reason) {
  OVERLAPPED from_start{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kAllLow, kAllHigh,
                   &from_start)) {
    return Attempt::kTaken;
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return Attempt::kBusy;
  reason = LastErrorText();
  return Attempt::kFailed;
}

void FileLock::Close(Native handle) {
  // Unlocked first: a lock that closing frees may linger until the system
  // gets to it. A handle that never got the lock just fails to unlock.
  OVERLAPPED from_start{};
  ::UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, kAllLow, kAllHigh, &from_start);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace qftp::platform
