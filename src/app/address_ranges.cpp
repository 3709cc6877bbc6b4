/*
 * Turns a text list of addresses and prefix ranges into AddressRanges and tests whether a client
 * address falls into one of them. Parse splits the text and checks each entry, stopping at the
 * first bad one with a message in `problem`. Contains parses the address and compares it with the
 * ranges in list order until one matches. The comparison is made on 16-byte IPv6 forms, so IPv4
 * and IPv6 entries share one code path.
 */
#include "app/address_ranges.h"

#include <algorithm>

namespace qftp::app {
namespace {

using platform::NumericAddress;

constexpr unsigned kIPv4Bits = 32;
constexpr unsigned kIPv6Bits = 128;
// An IPv4-mapped IPv6 address is ::ffff: followed by the IPv4 address.
constexpr unsigned kMappedPrefixBits = 96;

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

// The IPv6 form of an address: an IPv4 one as the IPv4-mapped address, the
// way a dual-stack socket sees an IPv4 client. Comparing in that one space
// makes 127.0.0.1 and ::ffff:127.0.0.1 the same host for every range.
NumericAddress AsIPv6(const NumericAddress& address) {
  if (address.ipv6) return address;
  NumericAddress v6;
  v6.ipv6 = true;
  v6.bytes[10] = 0xff;
  v6.bytes[11] = 0xff;
  std::copy(address.bytes.begin(), address.bytes.begin() + 4, v6.bytes.begin() + 12);
  return v6;
}

bool InRange(const AddressRange& range, const NumericAddress& address) {
  const NumericAddress base = AsIPv6(range.base);
  const NumericAddress other = AsIPv6(address);
  const unsigned bits = range.base.ipv6 ? range.prefix_bits : range.prefix_bits + kMappedPrefixBits;
  const std::size_t whole = bits / 8;
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, other.bytes.begin())) {
    return false;
  }
  const unsigned rest = bits % 8;
  // Besides saving work, this return keeps a 128-bit prefix from reading bytes[16], one past the
  // address.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (base.bytes[whole] & mask) == (other.bytes[whole] & mask);
}

// "0" to `most`, digits only; nullopt otherwise.
std::optional<unsigned> PrefixBits(std::string_view text, unsigned most) {
  // Three digits at most keep the sum below 1000, so it cannot overflow; leading zeros pass.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned bits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > most) return std::nullopt;
  return bits;
}

std::optional<AddressRange> ParseEntry(std::string_view entry, std::string& problem) {
  const std::size_t slash = entry.find('/');
  const std::string_view address_text = entry.substr(0, slash);
  const std::optional<NumericAddress> address = platform::ParseNumericAddress(address_text);
  if (!address) {
    problem = "\"" + std::string(entry) + "\" is no IPv4 or IPv6 address or range";
    return std::nullopt;
  }
  const unsigned most = address->ipv6 ? kIPv6Bits : kIPv4Bits;
  // Without a slash the full length stays, so the entry matches a single host.
  AddressRange range{*address, most};
  if (slash != std::string_view::npos) {
    const std::optional<unsigned> bits = PrefixBits(entry.substr(slash + 1), most);
    if (!bits) {
      problem = "\"" + std::string(entry) + "\": the prefix length must be a number from 0 to " +
                std::to_string(most);
      return std::nullopt;
    }
    range.prefix_bits = *bits;
  }
  return range;
}

}  // namespace

// All or nothing: one bad entry discards the ranges read before it. Empty text, or separators
// alone, gives an empty list, which contains no address.
std::optional<AddressRanges> AddressRanges::Parse(std::string_view text, std::string& problem) {
  AddressRanges ranges;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    const std::size_t end =
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), IsSeparator) -
        text.begin();
    const std::optional<AddressRange> range = ParseEntry(text.substr(i, end - i), problem);
    if (!range) return std::nullopt;
    ranges.ranges_.push_back(*range);
    i = end;
  }
  return ranges;
}

bool AddressRanges::Contains(std::string_view address) const {
  if (ranges_.empty()) return false;
  const std::optional<NumericAddress> parsed = platform::ParseNumericAddress(address);
  // Text that does not parse as an address matches no range, not even one of prefix length 0.
  if (!parsed) return false;
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const AddressRange& range) { return InRange(range, *parsed); });
}

}  // namespace qftp::app
