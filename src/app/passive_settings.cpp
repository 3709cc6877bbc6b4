#include "app/passive_settings.h"

#include <cstdint>

#include "text/ascii.h"
#include "text/decimal.h"

namespace qftp::app {

namespace {

constexpr unsigned kHighestPort = 65535;

// A decimal number made of digits only (at most `max_digits` of them): no
// sign, no blanks.
std::optional<unsigned> DecimalNumber(std::string_view text, std::size_t max_digits) {
  if (text.size() > max_digits) return std::nullopt;
  const std::optional<std::uint64_t> value = ParseDigits(text);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

}  // namespace

std::optional<PassivePortRange> ParsePassivePorts(std::string_view text, std::string& problem) {
  const std::size_t dash = text.find('-');
  const std::string_view first = Trim(text.substr(0, dash));
  const std::string_view last =
      dash == std::string_view::npos ? first : Trim(text.substr(dash + 1));
  // Six digits at most, so that "070000" reads as out of range, not as
  // malformed, while a run of digits cannot overflow.
  const std::optional<unsigned> low = DecimalNumber(first, 6);
  const std::optional<unsigned> high = DecimalNumber(last, 6);
  if (!low || !high) {
    problem = "expected a port N or a range A-B";
    return std::nullopt;
  }
  if (*low > kHighestPort || *high > kHighestPort) {
    problem = "ports are 1 to 65535";
    return std::nullopt;
  }
  if (dash != std::string_view::npos && (*low == 0 || *high == 0)) {
    problem = "a range's ports are 1 to 65535";
    return std::nullopt;
  }
  if (*low > *high) {
    problem = "the first port is above the last";
    return std::nullopt;
  }
  return PassivePortRange{static_cast<std::uint16_t>(*low), static_cast<std::uint16_t>(*high)};
}

std::optional<std::string> ParseIPv4Address(std::string_view text) {
  std::string plain;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<unsigned> number = DecimalNumber(text.substr(0, dot), 3);
    if (!number || *number > 255) return std::nullopt;
    plain += (part ? "." : "") + std::to_string(*number);
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return plain;
}

}  // namespace qftp::app
