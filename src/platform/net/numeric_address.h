// A numeric IP address as its bytes, for comparing addresses with ranges
// without the socket types; reading the text is the host's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qftp::platform {

struct NumericAddress {
  bool ipv6 = false;
  // In network order; an IPv4 address fills the first four bytes and leaves
  // the rest zero.
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const NumericAddress&) const = default;
};

// An IPv4 literal in dotted decimal (four numbers) or an IPv6 literal,
// read as the host reads addresses; nullopt for anything else (names,
// brackets, zone suffixes, blanks). Pure and thread-safe; any thread, also
// before any socket exists.
std::optional<NumericAddress> ParseNumericAddress(std::string_view text);

}  // namespace qftp::platform
