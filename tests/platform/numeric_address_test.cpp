/*
 * Pins down which texts count as numeric addresses and what they become: one table pairs IPv4 and
 * IPv6 literals with the family flag and bytes expected, the other holds near misses that must
 * give an empty result.
 */
#include "platform/net/numeric_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qftp::platform {
namespace {

TEST(NumericAddressTest, LiteralsAndTheirBytes) {
  struct Case {
    std::string text;
    bool ipv6;
    // All 16 are compared. IPv4 fills the first four, and the rest, zero in the table, must be
    // zero in the result too.
    std::array<std::uint8_t, 16> bytes;
  };
  // In "2001:db8::a:1" four groups are written, so "::" stands for the other four, eight zero
  // bytes.
  const Case cases[] = {
      {"127.0.0.1", false, {127, 0, 0, 1}},
      {"0.0.0.0", false, {}},
      {"255.255.255.255", false, {255, 255, 255, 255}},
      {"192.168.1.0", false, {192, 168, 1, 0}},
      {"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", true, {}},
      {"2001:db8::a:1", true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
      {"FE80:0:0:0:0:0:0:2", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      // An IPv4-mapped address stays IPv6; matching decides what it means.
      {"::ffff:127.0.0.1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<NumericAddress> address = ParseNumericAddress(c.text);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->ipv6, c.ipv6);
    EXPECT_EQ(address->bytes, c.bytes);
  }
}

TEST(NumericAddressTest, RefusesWhatIsNoNumericLiteral) {
  // Ports, prefixes, brackets and zones are refused, not stripped. The last text is 7 characters
  // plus a zero byte, which a parser stopping at that byte would accept.
  const std::string texts[] = {"",
                               "localhost",
                               "1.2.3",
                               "256.1.1.1",
                               "1.2.3.4 ",
                               " 1.2.3.4",
                               "1.2.3.4/8",
                               "[::1]",
                               "::g",
                               "1:2:3:4:5:6:7:8:9",
                               "fe80::1%lo",
                               "1.2.3.4:21",
                               std::string("1.2.3.4\0", 8)};
  for (const std::string& text : texts) {
    EXPECT_FALSE(ParseNumericAddress(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace qftp::platform
