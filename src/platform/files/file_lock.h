// An exclusive lock across processes, held on a lock file: for work that two
// copies of the program started at once must not do side by side. The lock
// belongs to the open file: releasing it, closing it or the process ending in
// any way frees it, so a holder that crashed never leaves it taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace qftp::platform {

struct FileLockTake;

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ != kNone; }
  // Frees the lock now; idempotent.
  void Release();

 private:
  // A descriptor, or the value of a Windows file handle.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;
  enum class Attempt { kTaken, kBusy, kFailed };

  explicit FileLock(Native handle) : handle_(handle) {}

  // The host's steps (file_lock_posix.cpp, file_lock_windows.cpp). Opens the
  // lock file, creating it; kNone, with the host's reason, on failure.
  static Native Open(const std::string& path, std::string& reason);
  // One try that does not wait; kFailed comes with the host's reason.
  static Attempt TryLock(Native handle, std::string& reason);
  // Unlocks (when locked) and closes.
  static void Close(Native handle);

  friend FileLockTake TakeFileLock(const std::string& path, std::chrono::milliseconds bound);

  Native handle_ = kNone;
};

struct FileLockTake {
  FileLock lock;      // held, unless the lock could not be taken
  std::string error;  // then: "Cannot lock file PATH (reason)"
};

// Takes the lock on the file at `path`, created when missing. The file stays
// on disk after release and must never be deleted: a process that opened the
// old file would lock it while the next one locks a new file. While another
// holder has it, tries again every few milliseconds for at most `bound`.
// Meant for start-up: the wait does not end on a stop request.
FileLockTake TakeFileLock(const std::string& path, std::chrono::milliseconds bound);

}  // namespace qftp::platform
