/*
 * Implements File on POSIX descriptors. Reads and writes pass their own offset to pread and
 * pwrite, so no call depends on a shared file position. Reading, writing and resizing start again
 * when a signal interrupts them; other failures are thrown as FileError.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace qftp::platform {

namespace {

// Regular files only: a folder or a device opened in a file's place would
// make every later call fail in odd ways.
bool IsRegular(int fd) {
  struct stat facts {};
  return ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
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
  // Without O_CREAT or O_TRUNC, the file must already exist and keeps its contents.
  File file(::open(path.c_str(), O_RDWR | O_CLOEXEC), path);
  if (!file.valid() || !IsRegular(static_cast<int>(file.handle_))) {
    throw FileError("Cannot open file " + path);
  }
  return file;
}

File File::CreateExclusive(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step, so two creators cannot both
  // succeed.
  File file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), path);
  if (file.valid()) return file;
  if (errno == EEXIST) return File();
  throw FileError("Cannot create file " + path);
}

void File::Close() {
  // The exchange clears handle_ before close runs, so a second Close does nothing.
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

std::size_t File::ReadAt(std::int64_t offset, std::span<char> out) const {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out.data(), out.size(), offset);
    // May be fewer bytes than `out` holds; 0 for a non-empty `out` means end of file.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw FileError("Cannot read file " + path_);
  }
}

void File::WriteAt(std::int64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write file " + path_);
    }
    // A write may be partial: if 4 of 10 bytes go out, the next round writes 6 at offset + 4.
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
}

std::int64_t File::Size() const {
  struct stat facts {};
  if (::fstat(static_cast<int>(handle_), &facts) != 0) throw FileError("Cannot size file " + path_);
  return facts.st_size;
}

void File::Resize(std::int64_t size) const {
  for (;;) {
    if (::ftruncate(static_cast<int>(handle_), size) == 0) return;
    if (errno != EINTR) throw FileError("Cannot size file " + path_);
  }
}

}  // namespace qftp::platform
