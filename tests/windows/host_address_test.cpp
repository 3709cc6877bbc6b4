// The start-up address through Windows Sockets: dotted decimal, never a
// loopback address, or nothing.
#include "platform/net/host_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qftp::platform {
namespace {

TEST(WindowsHostAddressTest, LooksUpADottedDecimalAddressOrNothing) {
  const std::optional<std::string> address = LookUpHostAddress();
  if (!address) GTEST_SKIP() << "this host has no usable IPv4 address";
  int a = -1, b = -1, c = -1, d = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(address->c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &rest), 4) << *address;
  EXPECT_FALSE(IsLoopbackAddress(*address)) << *address;
}

}  // namespace
}  // namespace qftp::platform
