// file_lock.h on flock(2): a lock of the open file description, so that two
// opens of the file exclude each other even within one process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/file_lock.h"

namespace qftp::platform {

FileLock::Native FileLock::Open(const std::string& path, std::string& reason) {
  // Read-only: locking needs no write access, so a lock file another user
  // made, or one in a folder since made read-only, still serves. Not
  // inherited by programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) reason = std::generic_category().message(errno);
  return fd < 0 ? kNone : fd;
}

FileLock::Attempt FileLock::TryLock(Native handle, std::string& reason) {
  if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return Attempt::kTaken;
  if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::kBusy;
  reason = std::generic_category().message(errno);
  return Attempt::kFailed;
}

void FileLock::Close(Native handle) {
  // Closing the open file's only descriptor frees its lock.
  ::close(static_cast<int>(handle));
}

}  // namespace qftp::platform
