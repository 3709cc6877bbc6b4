// file_lock.h's bounded wait, the same on both hosts; the host's steps are in
// file_lock_posix.cpp and file_lock_windows.cpp.
#include "platform/files/file_lock.h"

#include <thread>

namespace qftp::platform {

namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

void FileLock::Release() {
  if (handle_ != kNone) Close(std::exchange(handle_, kNone));
}

FileLockTake TakeFileLock(const std::string& path, std::chrono::milliseconds bound) {
  const auto failed = [&path](const std::string& reason) {
    return FileLockTake{FileLock(), "Cannot lock file " + path + " (" + reason + ")"};
  };
  std::string reason;
  // The open file, not locked yet, owned so that every way out but success
  // closes it.
  FileLock file(FileLock::Open(path, reason));
  if (!file.held()) return failed(reason);
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    switch (FileLock::TryLock(file.handle_, reason)) {
      case FileLock::Attempt::kTaken:
        return {std::move(file), ""};
      case FileLock::Attempt::kFailed:
        return failed(reason);
      case FileLock::Attempt::kBusy:
        break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return failed("another holder has kept it for longer than " + DurationText(bound));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace qftp::platform
