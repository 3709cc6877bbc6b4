/*
 * Makes listening TCP sockets in layers: TryListen does the socket work and reports an error
 * number, Listen turns that number into a BindError, and ListenForControl chooses the addresses. A
 * UniqueSocket owns each descriptor from the moment it opens, so an early return or a throw closes
 * it.
 */
#include "platform/net/listen_socket.h"

namespace qftp::platform {

UniqueSocket TryListen(const SocketAddress& address, int backlog, int& error, ListenerUse use) {
  if (backlog <= 0) backlog = SOMAXCONN;
  UniqueSocket socket = OpenSocket(address.family(), SOCK_STREAM);
  // The chain stops at the first step that fails, so the last socket error is still that step's.
  // The options must precede bind, which they govern: without IPV6_V6ONLY, [::] could also claim
  // the IPv4 side of the port and collide with 0.0.0.0.
  const bool ok =
      socket.valid() && SetListenerAddressRule(socket.get(), use) &&
      (address.family() != AF_INET6 || SetSocketFlag(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1)) &&
      ::bind(socket.get(), address.get(), address.size()) == 0 &&
      ::listen(socket.get(), backlog) == 0;
  if (!ok) {
    // Read while the socket is still open, as closing it could overwrite the error.
    error = LastSocketError();
    return UniqueSocket();
  }
  error = 0;
  return socket;
}

UniqueSocket Listen(const SocketAddress& address, int backlog) {
  int error = 0;
  UniqueSocket socket = TryListen(address, backlog, error);
  if (!socket.valid()) throw BindError(SocketErrorText(error));
  return socket;
}

std::vector<UniqueSocket> ListenForControl(const ListenOptions& options) {
  std::vector<UniqueSocket> listeners;
  if (!options.address.empty()) {
    const auto address = SocketAddress::FromNumeric(options.address, options.port);
    if (!address) throw BindError("Not a numeric IP address: " + options.address);
    listeners.push_back(Listen(*address, options.backlog));
    return listeners;
  }

  listeners.push_back(Listen(SocketAddress::Any(AF_INET, options.port), options.backlog));
  // With port 0 the host picks one, say 50123; IPv6 must then ask for 50123, since another 0 would
  // pick a port of its own.
  const auto bound = SocketAddress::LocalOf(listeners.front().get());
  const std::uint16_t port = bound ? bound->port() : options.port;

  int error = 0;
  UniqueSocket v6 = TryListen(SocketAddress::Any(AF_INET6, port), options.backlog, error);
  if (v6.valid()) {
    listeners.push_back(std::move(v6));
  } else if (IsAddressInUse(error) && options.port != 0) {
    // A fixed port held on IPv6 by someone else is as taken as one held on
    // IPv4. Anything else means the host has no usable IPv6.
    throw BindError(SocketErrorText(error));
  }
  return listeners;
}

}  // namespace qftp::platform
