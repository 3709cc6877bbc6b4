/*
 * Tests for IPv6 by opening a TCP socket, which closes again at once.
 */
#include "platform/net/ipv6_support.h"

#include "platform/net/socket_api.h"

namespace qftp::platform {

bool HostSupportsIPv6() {
  static const bool supported = OpenSocket(AF_INET6, SOCK_STREAM).valid();
  return supported;
}

}  // namespace qftp::platform
