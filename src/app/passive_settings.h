// The values that shape passive mode: the ports passive listeners bind and
// the address PASV announces. Both come from the settings file (PassivePorts,
// PassiveAddress) and the ports also from the command line (--data-port).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qftp::app {

// The ports a passive listener may bind: one port when low == high (0: a
// free port of the host's choice), otherwise every port from low to high.
// ParsePassivePorts gives low == high from 0 to 65535, or
// 1 <= low < high <= 65535.
struct PassivePortRange {
  std::uint16_t low = 50020;
  std::uint16_t high = 50020;

  bool IsSinglePort() const { return low == high; }
  bool operator==(const PassivePortRange&) const = default;
};

// "N" or "A-B", split at the first "-". Each number is one to six decimal
// digits (leading zeros allowed, no sign); blanks, tabs and other control
// characters around it are ignored. N is 0 to 65535 (0 lets the host pick a
// free port); a range needs 1 <= A <= B <= 65535 ("A-A" is the single port
// A). On a mistake returns nullopt and sets `problem` to a short reason:
// "expected a port N or a range A-B" (any other form, seven or more digits
// included), "ports are 1 to 65535" (a number above 65535), "a range's ports
// are 1 to 65535" (a 0 in a range) or "the first port is above the last".
std::optional<PassivePortRange> ParsePassivePorts(std::string_view text, std::string& problem);

// An IPv4 address in dotted decimal, four numbers 0 to 255 of one to three
// digits each; returned in its plain form (no leading zeros), as PASV
// announces it. Nullopt for anything else (names, IPv6, blanks inside).
std::optional<std::string> ParseIPv4Address(std::string_view text);

}  // namespace qftp::app
