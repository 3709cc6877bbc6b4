#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/file.h"

namespace qftp::platform {

namespace {

// Regular files only: a folder or a device opened in a file's place would
// make every later call fail in odd ways.
bool IsRegular(int fd) {
  struct stat facts {};
  return ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
}

// `what` and the host's reason for `error`, flagging a full disk or quota.
FileError Failure(const std::string& what, int error) {
  return FileError(what + " (" + std::generic_category().message(error) + ")",
                   error == ENOSPC || error == EDQUOT);
}

}  // namespace

File File::OpenForReading(const std::string& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  if (!file.valid() || !IsRegular(static_cast<int>(file.handle_))) {
    throw FileError("Cannot open file " + path);
  }
  return file;
}

File File::OpenForWriting(const std::string& path) {
  File file(::open(path.c_str(), O_RDWR | O_CLOEXEC), path);
  if (!file.valid() || !IsRegular(static_cast<int>(file.handle_))) {
    throw FileError("Cannot open file " + path);
  }
  return file;
}

File File::OpenForAppending(const std::string& path) {
  // Linux's pwrite appends on such a descriptor, whatever the offset.
  File file(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC), path);
  if (!file.valid() || !IsRegular(static_cast<int>(file.handle_))) {
    throw FileError("Cannot open file " + path);
  }
  file.appending_ = true;
  return file;
}

File File::CreateExclusive(const std::string& path) {
  File file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), path);
  if (file.valid()) return file;
  if (errno == EEXIST) return File();
  throw FileError("Cannot create file " + path);
}

void File::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

void File::Sync() const {
  // fdatasync also writes the size, which the data needs to be read back.
  while (::fdatasync(static_cast<int>(handle_)) != 0) {
    if (errno != EINTR) throw Failure("Cannot flush file " + path_, errno);
  }
}

void File::StartWriteOut(std::int64_t offset, std::int64_t length) const {
  while (::sync_file_range(static_cast<int>(handle_), offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) throw Failure("Cannot flush file " + path_, errno);
  }
}

void File::FinishWriteOut(std::int64_t offset, std::int64_t length) const {
  // A write error is reported here once and not again by the next fdatasync:
  // it must not be lost.
  constexpr unsigned kWaitAll =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(static_cast<int>(handle_), offset, length, kWaitAll) != 0) {
    if (errno != EINTR) throw Failure("Cannot flush file " + path_, errno);
  }
  // Only advice: the data is safe either way.
  ::posix_fadvise(static_cast<int>(handle_), offset, length, POSIX_FADV_DONTNEED);
}

void File::CloseChecked() {
  if (handle_ == kNone) return;
  // Linux closes the descriptor even when close() fails: never retried.
  if (::close(static_cast<int>(std::exchange(handle_, kNone))) != 0 && errno != EINTR) {
    throw Failure("Cannot close file " + path_, errno);
  }
}

std::size_t File::ReadAt(std::int64_t offset, std::span<char> out) const {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out.data(), out.size(), offset);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw Failure("Cannot read file " + path_, errno);
  }
}

void File::WriteAt(std::int64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure("Cannot write file " + path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
}

std::size_t File::WriteFromPipe(int pipe, std::int64_t offset, std::size_t count) const {
  loff_t position = offset;
  std::size_t moved = 0;
  while (moved < count) {
    const ssize_t put =
        ::splice(pipe, nullptr, static_cast<int>(handle_), &position, count - moved, SPLICE_F_MOVE);
    if (put > 0) {
      moved += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EINVAL && moved == 0) return 0;
    // The pipe holds `count` bytes: an end here is a failure too.
    throw Failure("Cannot write file " + path_, put < 0 ? errno : EIO);
  }
  return moved;
}

std::string File::Identity() const {
  struct stat facts {};
  if (::fstat(static_cast<int>(handle_), &facts) != 0)
    throw Failure("Cannot stat file " + path_, errno);
  return std::to_string(facts.st_dev) + ":" + std::to_string(facts.st_ino);
}

bool File::Linked() const {
  struct stat facts {};
  if (::fstat(static_cast<int>(handle_), &facts) != 0)
    throw Failure("Cannot stat file " + path_, errno);
  return facts.st_nlink > 0;
}

std::int64_t File::Size() const {
  struct stat facts {};
  if (::fstat(static_cast<int>(handle_), &facts) != 0) throw FileError("Cannot size file " + path_);
  return facts.st_size;
}

void File::Resize(std::int64_t size) const {
  for (;;) {
    if (::ftruncate(static_cast<int>(handle_), size) == 0) return;
    if (errno != EINTR) throw Failure("Cannot size file " + path_, errno);
  }
}

}  // namespace qftp::platform
