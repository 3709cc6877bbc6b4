#include "platform/net/numeric_address.h"

#include <cstring>
#include <string>

#include "platform/net/socket_api.h"

namespace qftp::platform {

std::optional<NumericAddress> ParseNumericAddress(std::string_view text) {
  // The host reader stops at a NUL byte; the whole text must be the address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string literal(text);
  NumericAddress address;
  in_addr v4{};
  if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
    std::memcpy(address.bytes.data(), &v4, sizeof v4);
    return address;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &v6, sizeof v6);
    return address;
  }
  return std::nullopt;
}

}  // namespace qftp::platform
