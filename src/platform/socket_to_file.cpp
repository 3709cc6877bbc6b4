/*
 * Moves received socket bytes into a file at a given offset, directly where MoveDirect agrees and
 * otherwise through a buffer in memory. After one kNotDirect the object stays with the buffer for
 * later calls.
 */
#include "platform/socket_to_file.h"

#include <algorithm>
#include <string_view>

#include "platform/file.h"

namespace qftp::platform {

namespace {

// Bytes received in one go where they pass through the program.
constexpr std::size_t kBufferSize = 256 * 1024;

}  // namespace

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
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  // One call takes at most a buffer's worth: a count of 1000000 asks for 262144 bytes, and the
  // caller advances the offset by the result for the next call.
  const long got = ReceiveSome(socket, buffer_.data(), std::min(count, buffer_.size()));
  if (got > 0) WriteBuffered(file, offset, static_cast<std::size_t>(got));
  return got;
}

void SocketToFile::WriteBuffered(const File& file, std::int64_t offset, std::size_t count) {
  file.WriteAt(offset, std::string_view(buffer_.data(), count));
}

}  // namespace qftp::platform
