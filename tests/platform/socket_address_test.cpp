/*
 * Checks which address texts parse as numeric literals, and that the parsed address gives back a
 * shortened text, its family and the port.
 */
#include "platform/net/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace qftp::platform {
namespace {

TEST(SocketAddressTest, NumericLiteralsAndTheirText) {
  struct Case {
    std::string literal;
    std::string text;
    bool ipv6;
  };
  // Only the longest run of zero groups is shortened: in fe80:0:0:0:1:0:0:2 the three zeros become
  // "::" and the later two stay.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"0.0.0.0", "0.0.0.0", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", true},
      {"fe80:0:0:0:1:0:0:2", "fe80::1:0:0:2", true},
      {"::ffff:192.0.2.7", "192.0.2.7", false},  // IPv4-mapped shows as IPv4.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto address = SocketAddress::FromNumeric(c.literal, 2121);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->Text(), c.text);
    EXPECT_EQ(address->IsIPv6(), c.ipv6);
    EXPECT_EQ(address->port(), 2121);
  }
}

TEST(SocketAddressTest, RejectsWhatIsNotANumericLiteral) {
  // Near misses count as well: a port after the address, an unclosed bracket, too few parts.
  for (const char* text : {"", "localhost", "1.2.3", "256.1.1.1", "1.2.3.4:21", "[::1", "::g"}) {
    EXPECT_FALSE(SocketAddress::FromNumeric(text, 21).has_value()) << text;
  }
}

}  // namespace
}  // namespace qftp::platform
