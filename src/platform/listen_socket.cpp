/*
 * Opens listening TCP sockets, non-blocking and close-on-exec. With an address given,
 * ListenForControl makes one listener; otherwise it makes an IPv4 wildcard listener and then tries
 * IPv6 on the same port. Listen turns TryListen's error number into a BindError, while the IPv6
 * attempt calls TryListen directly because some of its failures are tolerated.
 */
#include "platform/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qftp::platform {

UniqueFd TryListen(const SocketAddress& address, int backlog, int& error) {
  if (backlog <= 0) backlog = SOMAXCONN;
  UniqueFd socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  // The chain stops at the first failing call, so errno is still that call's. IPV6_V6ONLY keeps
  // the IPv6 wildcard from clashing with the IPv4 listener on the same port.
  const bool ok = socket.valid() &&
                  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  (address.family() != AF_INET6 ||
                   ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
                  ::bind(socket.get(), address.get(), address.size()) == 0 &&
                  ::listen(socket.get(), backlog) == 0;
  if (!ok) {
    // Saved before the socket's destructor runs, since closing may change errno.
    error = errno;
    return UniqueFd();
  }
  error = 0;
  return socket;
}

UniqueFd Listen(const SocketAddress& address, int backlog) {
  int error = 0;
  UniqueFd socket = TryListen(address, backlog, error);
  if (!socket.valid()) throw BindError(std::strerror(error));
  return socket;
}

std::vector<UniqueFd> ListenForControl(const ListenOptions& options) {
  std::vector<UniqueFd> listeners;
  if (!options.address.empty()) {
    const auto address = SocketAddress::FromNumeric(options.address, options.port);
    if (!address) throw BindError("Not a numeric IP address: " + options.address);
    listeners.push_back(Listen(*address, options.backlog));
    return listeners;
  }

  listeners.push_back(Listen(SocketAddress::Any(AF_INET, options.port), options.backlog));
  const auto bound = SocketAddress::LocalOf(listeners.front().get());
  // With port 0 the host picks one, say 50123, and IPv6 is then tried on 50123 too.
  const std::uint16_t port = bound ? bound->port() : options.port;

  int error = 0;
  UniqueFd v6 = TryListen(SocketAddress::Any(AF_INET6, port), options.backlog, error);
  if (v6.valid()) {
    listeners.push_back(std::move(v6));
  } else if (error == EADDRINUSE && options.port != 0) {
    // A fixed port held on IPv6 by someone else is as taken as one held on
    // IPv4. Anything else means the host has no usable IPv6.
    throw BindError(std::strerror(error));
  }
  return listeners;
}

}  // namespace qftp::platform
