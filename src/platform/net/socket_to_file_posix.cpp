#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/files/file.h"
#include "platform/net/socket_to_file.h"
#include "platform/unique_fd.h"

namespace qftp::platform {

namespace {

// What one move may take: as much as the receive buffer of a program that
// copies (1 MiB did best there), and the most an unprivileged pipe may hold
// by default.
constexpr int kPipeSize = 1024 * 1024;

}  // namespace

struct SocketToFile::Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  std::size_t capacity = 0;
};

SocketToFile::SocketToFile() = default;
SocketToFile::~SocketToFile() = default;

long SocketToFile::MoveDirect(NativeSocket socket, const File& file, std::int64_t offset,
                              std::size_t count) {
  if (!pipe_) {
    int ends[2];
    // Without a pipe (out of descriptors) the bytes take the buffered way.
    if (::pipe2(ends, O_CLOEXEC) != 0) return kNotDirect;
    auto pipe = std::make_unique<Pipe>();
    pipe->read_end = UniqueFd(ends[0]);
    pipe->write_end = UniqueFd(ends[1]);
    // A smaller pipe than asked (a host limit) only means more moves.
    ::fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    if (capacity <= 0) return kNotDirect;
    pipe->capacity = static_cast<std::size_t>(capacity);
    pipe_ = std::move(pipe);
  }
  // The pipe is empty here: every move below drains it before returning.
  const ssize_t got = ::splice(socket, nullptr, pipe_->write_end.get(), nullptr,
                               std::min(count, pipe_->capacity), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (got <= 0) return got;
  const auto taken = static_cast<std::size_t>(got);
  std::size_t written = 0;
  try {
    written = file.WriteFromPipe(pipe_->read_end.get(), offset, taken);
    if (written < taken) {
      // This file's system takes no splice: the rest goes through the
      // buffer, and so does every later move.
      direct_refused_ = true;
      char* buffer = Buffer(taken - written);
      for (std::size_t left = taken - written; left > 0;) {
        const ssize_t read = ::read(pipe_->read_end.get(), buffer, left);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) throw FileError("Cannot receive into file: the kernel pipe failed");
        file.WriteAt(offset + static_cast<std::int64_t>(written),
                     std::string_view(buffer, static_cast<std::size_t>(read)));
        written += static_cast<std::size_t>(read);
        left -= static_cast<std::size_t>(read);
      }
    }
  } catch (...) {
    // Bytes may be left in the pipe: it is not used again.
    pipe_.reset();
    direct_refused_ = true;
    throw;
  }
  return got;
}

}  // namespace qftp::platform
