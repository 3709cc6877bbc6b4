/*
 * Probes by opening one IPv6 TCP socket, once per process; later calls reuse the answer.
 */
#include "platform/ipv6_support.h"

#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace qftp::platform {

bool HostSupportsIPv6() {
  static const bool supported = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)).valid();
  return supported;
}

}  // namespace qftp::platform
