/*
 * Moves received bytes into a file by the host's direct way while that works, and through a
 * reusable heap buffer otherwise. A refusal is remembered, so later moves of the same object go
 * straight to the buffer.
 */
#include "platform/net/socket_to_file.h"

#include <string_view>

#include "platform/files/file.h"

namespace qftp::platform {

long SocketToFile::MoveSome(NativeSocket socket, const File& file, std::int64_t offset,
                            std::size_t count) {
  if (!file.appending() && !direct_refused_) {
    const long moved = MoveDirect(socket, file, offset, count);
    if (moved != kNotDirect) return moved;
    direct_refused_ = true;
  }
  return MoveThroughBuffer(socket, file, offset, count);
}

long SocketToFile::MoveThroughBuffer(NativeSocket socket, const File& file, std::int64_t offset,
                                     std::size_t count) {
  char* buffer = Buffer(count);
  const long got = ReceiveSome(socket, buffer, count);
  // An end of stream or an error writes nothing and is passed on as received.
  if (got > 0) file.WriteAt(offset, std::string_view(buffer, static_cast<std::size_t>(got)));
  return got;
}

char* SocketToFile::Buffer(std::size_t size) {
  // Only grows; the old contents are dropped, and earlier pointers with them.
  if (buffer_size_ < size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    buffer_size_ = size;
  }
  return buffer_.get();
}

}  // namespace qftp::platform
