// The values that shape passive mode: the ports passive listeners bind and
// the address PASV announces. Both come from the settings file (PassivePorts,
// PassiveAddress) and the ports also from the command line (--data-port).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qftp::app {

// The ports a passive listener may bind: one port when low == high,
// otherwise every port from low to high (1 <= low < high).
struct PassivePortRange {
  std::uint16_t low = 50020;
  std::uint16_t high = 50020;

  bool IsSinglePort() const { return low == high; }
  bool operator==(const PassivePortRange&) const = default;
};

// "N" (0 to 65535; 0 lets the host pick a free port) or "A-B" with
// 1 <= A <= B <= 65535 ("A-A" is the single port A). Blanks around the
// numbers are allowed. On a mistake returns nullopt and sets `problem` to a
// short reason ("the first port is above the last", ...).
std::optional<PassivePortRange> ParsePassivePorts(std::string_view text, std::string& problem);

// An IPv4 address in dotted decimal, four numbers 0 to 255 of one to three
// digits each; returned in its plain form (no leading zeros), as PASV
// announces it. Nullopt for anything else (names, IPv6, blanks inside).
std::optional<std::string> ParseIPv4Address(std::string_view text);

}  // namespace qftp::app
