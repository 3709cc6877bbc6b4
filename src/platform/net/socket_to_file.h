// Receiving a socket's bytes straight into a file. Where the host can (Linux:
// splice through a pipe of the kernel's) they never pass through the
// program: one copy of every byte fewer than receiving and then writing,
// which cost a receiver over loopback about a quarter less CPU. Elsewhere,
// and into files opened for appending, they pass through a buffer of its
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/net/socket_api.h"

namespace qftp::platform {

class File;

// One per receiving connection, used by one thread at a time.
class SocketToFile {
 public:
  SocketToFile();
  ~SocketToFile();
  SocketToFile(const SocketToFile&) = delete;
  SocketToFile& operator=(const SocketToFile&) = delete;

  // Moves up to `count` bytes that `socket` holds now into `file` at
  // `offset` (at its end when it was opened for appending), without waiting
  // for the socket: the bytes moved, 0 at the peer's orderly end, or -1 with
  // LastSocketError set when none came. Every byte taken from the socket is
  // in the file on return. Throws FileError when the file fails.
  long MoveSome(NativeSocket socket, const File& file, std::int64_t offset, std::size_t count);

 private:
  // The host's own move, or kNotDirect when it has none for this file.
  static constexpr long kNotDirect = -2;
  long MoveDirect(NativeSocket socket, const File& file, std::int64_t offset, std::size_t count);
  long MoveThroughBuffer(NativeSocket socket, const File& file, std::int64_t offset,
                         std::size_t count);
  // The buffer, at least `size` bytes of it; left unfilled, so that a small
  // upload touches little of it.
  char* Buffer(std::size_t size);

  struct Pipe;  // the host's means of the direct move; null until first used
  std::unique_ptr<Pipe> pipe_;
  bool direct_refused_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
};

}  // namespace qftp::platform
