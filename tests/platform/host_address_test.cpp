// The start-up address: which of the host's addresses is shown.
#include "platform/net/host_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qftp::platform {
namespace {

// One row of the table: the addresses found through the host's name, those of its interfaces, both
// in order, and the choice expected, empty when there is none to show.
struct ChooseCase {
  const char* name;
  std::vector<std::string> by_name;
  std::vector<std::string> interfaces;
  std::optional<std::string> expected;
};

TEST(HostAddressTest, PrefersTheNamesAddressUnlessItIsLoopback) {
  const std::vector<ChooseCase> cases = {
      {"name gives a real address", {"192.0.2.5", "127.0.1.1"}, {"10.0.0.9"}, "192.0.2.5"},
      {"loopback name: first real interface",
       {"127.0.1.1"},
       {"127.0.0.1", "10.0.0.9", "10.0.0.8"},
       "10.0.0.9"},
      {"loopback name, only loopback interfaces", {"127.0.0.1"}, {"127.0.0.1"}, std::nullopt},
      {"loopback name, no interfaces", {"127.0.1.1"}, {}, std::nullopt},
      {"name unknown", {}, {"10.0.0.9"}, std::nullopt},
  };
  for (const ChooseCase& c : cases) {
    EXPECT_EQ(ChooseHostAddress(c.by_name, c.interfaces), c.expected) << c.name;
  }
}

TEST(HostAddressTest, KeepsAHostNameOnlyWhenACertificateCanCarryIt) {
  // Unfit names are dropped whole, not mended. The last one, 254 letters without a dot, exceeds
  // the DNS limits of 63 for a label and 253 for a name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"scanner-room", "scanner-room"},
      {"office.example.org", "office.example.org"},
      {"", std::nullopt},
      {"-leading", std::nullopt},
      {".leading", std::nullopt},
      {"has space", std::nullopt},
      {"under_score", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {std::string(254, 'a'), std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(UsableHostName(name), expected) << name;
  }
}

TEST(HostAddressTest, LooksUpADottedDecimalAddressOrNothing) {
  const std::optional<std::string> address = LookUpHostAddress();
  if (!address) GTEST_SKIP() << "this host has no usable IPv4 address";
  int a = -1, b = -1, c = -1, d = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(address->c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &rest), 4) << *address;
  EXPECT_NE(a, 127) << *address;
}

}  // namespace
}  // namespace qftp::platform
