// An IPv4 or IPv6 socket address: parsed from a numeric literal, read from a
// socket's ends, and shown as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/socket_api.h"

namespace qftp::platform {

class SocketAddress {
 public:
  // The wildcard address of `family` (AF_INET or AF_INET6) with `port`.
  static SocketAddress Any(int family, std::uint16_t port);
  // A numeric IPv4 or IPv6 literal (an IPv6 one may be bracketed); nullopt
  // for anything else, host names included.
  static std::optional<SocketAddress> FromNumeric(std::string_view text, std::uint16_t port);
  // The local or remote end of a socket; nullopt when the host cannot say
  // (for instance a peer that has already reset the connection).
  static std::optional<SocketAddress> LocalOf(NativeSocket fd);
  static std::optional<SocketAddress> PeerOf(NativeSocket fd);
  // An address as a call that reports one (accept) wrote it.
  static SocketAddress FromStorage(const sockaddr_storage& storage, SocketLength length);

  int family() const { return storage_.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  SocketLength size() const { return length_; }
  std::uint16_t port() const;

  // Dotted decimal for IPv4, the compressed form for IPv6; an IPv4-mapped
  // IPv6 address is shown in its IPv4 form.
  std::string Text() const;
  // True for an IPv6 address that is not IPv4-mapped.
  bool IsIPv6() const;

 private:
  sockaddr_storage storage_{};
  SocketLength length_ = 0;
};

}  // namespace qftp::platform
