// Sets of IP addresses named by single addresses and CIDR ranges, IPv4 and
// IPv6 alike, as the ThrottleExempt setting gives them. Pure; a set is
// read-only once made, so any thread may ask it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/numeric_address.h"

namespace qftp::app {

// One address and the number of its leading bits that count.
struct AddressRange {
  platform::NumericAddress base;
  unsigned prefix_bits = 0;

  bool operator==(const AddressRange&) const = default;
};

class AddressRanges {
 public:
  // The empty set: it contains no address.
  AddressRanges() = default;

  // Entries separated by commas and/or blanks (runs of them count as one
  // separator): "ADDRESS" (the address alone) or "ADDRESS/BITS" with BITS
  // from 0 to 32 for IPv4 and 0 to 128 for IPv6; bits past the prefix are
  // ignored. "127.0.0.0/8, ::1" -> two ranges; "" -> the empty set. On a
  // mistake returns nullopt and sets `problem` to a short reason naming the
  // entry.
  static std::optional<AddressRanges> Parse(std::string_view text, std::string& problem);

  // Whether the numeric address `address` lies in one of the ranges; text
  // that is no numeric address lies in none. IPv4 addresses and ranges are
  // compared as their IPv4-mapped IPv6 forms, so ::ffff:127.0.0.1 lies in
  // 127.0.0.0/8 and 127.0.0.1 in ::ffff:127.0.0.0/104 (and in ::/0).
  bool Contains(std::string_view address) const;

  const std::vector<AddressRange>& Ranges() const { return ranges_; }
  bool operator==(const AddressRanges&) const = default;

 private:
  std::vector<AddressRange> ranges_;
};

}  // namespace qftp::app
