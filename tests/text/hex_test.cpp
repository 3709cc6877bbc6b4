/*
 * Checks two hex writers on the same bytes: LowerHex in lower case without separators, ColonHex in
 * upper case with colons between bytes.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qftp {
namespace {

struct HexCase {
  std::vector<unsigned char> bytes;
  std::string lower;  // LowerHex
  std::string colon;  // ColonHex
};

TEST(HexTest, WritesEveryByteAsTwoDigits) {
  // 0x0A and 0x0F would show a lost leading zero.
  const HexCase cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0A}, "0a", "0A"},
      {{0xF0, 0x0F}, "f00f", "F0:0F"},
      {{0x01, 0x9A, 0xBC, 0xFF}, "019abcff", "01:9A:BC:FF"},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(LowerHex(c.bytes), c.lower);
    EXPECT_EQ(ColonHex(c.bytes), c.colon);
  }
}

}  // namespace
}  // namespace qftp
