#include "platform/net/socket_to_file.h"

namespace qftp::platform {

// Windows has no move from a socket into a file: every byte goes through
// the buffer.
struct SocketToFile::Pipe {};

SocketToFile::SocketToFile() = default;
SocketToFile::~SocketToFile() = default;

long SocketToFile::MoveDirect(NativeSocket, const File&, std::int64_t, std::size_t) {
  return kNotDirect;
}

}  // namespace qftp::platform
