/*
 * Holds an IPv4 or IPv6 address in one sockaddr_storage, together with the length that socket
 * calls need. The factories fill both, and the readers look at the family before they cast to the
 * matching form. Ports are stored in network order and converted on the way in and out.
 */
#include "platform/net/socket_address.h"

#include <cstring>

namespace qftp::platform {
namespace {

// Meaningful only when the stored family is AF_INET6; callers check that first.
const sockaddr_in6& AsIPv6(const sockaddr_storage& storage) {
  return *reinterpret_cast<const sockaddr_in6*>(&storage);
}

const sockaddr_in& AsIPv4(const sockaddr_storage& storage) {
  return *reinterpret_cast<const sockaddr_in*>(&storage);
}

}  // namespace

SocketAddress SocketAddress::Any(int family, std::uint16_t port) {
  SocketAddress address;
  // A family other than AF_INET6 gets the IPv4 wildcard.
  if (family == AF_INET6) {
    auto& v6 = *reinterpret_cast<sockaddr_in6*>(&address.storage_);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(port);
    address.length_ = sizeof(sockaddr_in6);
  } else {
    auto& v4 = *reinterpret_cast<sockaddr_in*>(&address.storage_);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    address.length_ = sizeof(sockaddr_in);
  }
  return address;
}

std::optional<SocketAddress> SocketAddress::FromNumeric(std::string_view text, std::uint16_t port) {
  // Brackets come off only as a pair: [::1] becomes ::1, while [::1 keeps its bracket and is then
  // rejected.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string literal(text);
  SocketAddress address;
  auto& v4 = *reinterpret_cast<sockaddr_in*>(&address.storage_);
  if (::inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    address.length_ = sizeof(sockaddr_in);
    return address;
  }
  // The IPv4 address field overlaps other IPv6 fields, so the storage is cleared in case the
  // failed attempt wrote there.
  address.storage_ = {};
  auto& v6 = *reinterpret_cast<sockaddr_in6*>(&address.storage_);
  if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    address.length_ = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::LocalOf(NativeSocket fd) {
  SocketAddress address;
  // The length works both ways: it goes in as the room available and comes back as the size of the
  // address written.
  address.length_ = sizeof address.storage_;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage_), &address.length_) != 0) {
    return std::nullopt;
  }
  return address;
}

std::optional<SocketAddress> SocketAddress::PeerOf(NativeSocket fd) {
  SocketAddress address;
  address.length_ = sizeof address.storage_;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address.storage_), &address.length_) != 0) {
    return std::nullopt;
  }
  return address;
}

SocketAddress SocketAddress::FromStorage(const sockaddr_storage& storage, SocketLength length) {
  SocketAddress address;
  address.storage_ = storage;
  address.length_ = length;
  return address;
}

std::uint16_t SocketAddress::port() const {
  switch (family()) {
    case AF_INET:
      return ntohs(AsIPv4(storage_).sin_port);
    case AF_INET6:
      return ntohs(AsIPv6(storage_).sin6_port);
    // An address that was never filled has no family and reports port 0.
    default:
      return 0;
  }
}

std::string SocketAddress::Text() const {
  // Sized for the longest IPv6 text, so IPv4 fits too. It starts zeroed, so any other family gives
  // an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    ::inet_ntop(AF_INET, &AsIPv4(storage_).sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    const in6_addr& v6 = AsIPv6(storage_).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

bool SocketAddress::IsIPv6() const {
  return family() == AF_INET6 && !IN6_IS_ADDR_V4MAPPED(&AsIPv6(storage_).sin6_addr);
}

}  // namespace qftp::platform
