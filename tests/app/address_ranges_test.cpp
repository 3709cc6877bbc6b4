// Address sets as the ThrottleExempt setting gives them: what a text means,
// which peers lie in it, and how the settings file's key becomes one.
#include "app/address_ranges.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/files/profile_reader.h"

namespace qftp::app {
namespace {

AddressRanges Parsed(const std::string& text) {
  std::string problem;
  const std::optional<AddressRanges> ranges = AddressRanges::Parse(text, problem);
  EXPECT_TRUE(ranges.has_value()) << text << ": " << problem;
  return ranges.value_or(AddressRanges());
}

TEST(AddressRangesTest, WhichAddressesLieInWhichRanges) {
  struct Case {
    std::string ranges;
    std::vector<std::string> inside;
    std::vector<std::string> outside;
  };
  const Case cases[] = {
      {"127.0.0.0/8, ::1",
       {"127.0.0.1", "127.0.0.2", "127.255.255.255", "::1", "::ffff:127.0.0.1", "::FFFF:127.1.2.3"},
       {"128.0.0.1", "126.255.255.255", "::2", "0.0.0.1", "::ffff:128.0.0.1", "::127.0.0.1"}},
      {"192.168.1.0/24",
       {"192.168.1.0", "192.168.1.255", "::ffff:192.168.1.77"},
       {"192.168.2.1", "192.168.0.255", "10.0.0.1"}},
      // Bits past the prefix are ignored; a lone address is its own /32.
      {"10.1.2.3/16 203.0.113.7",
       {"10.1.0.0", "10.1.255.9", "203.0.113.7"},
       {"10.2.0.0", "203.0.113.8"}},
      // Prefixes that do not end on a byte.
      {"172.16.0.0/12", {"172.16.0.1", "172.31.255.255"}, {"172.32.0.0", "172.15.255.255"}},
      {"2001:db8::/33", {"2001:db8::1", "2001:db8:7fff::1"}, {"2001:db8:8000::", "2001:db9::"}},
      {"fe80::/10", {"fe80::1", "febf::1"}, {"fec0::1", "fe7f::1"}},
      // IPv4 addresses lie in the IPv4-mapped part of the IPv6 space.
      {"::ffff:10.0.0.0/104", {"10.1.1.1", "::ffff:10.9.9.9"}, {"11.0.0.0"}},
      {"::/0", {"::1", "2001:db8::1", "127.0.0.1"}, {}},
      {"0.0.0.0/0", {"127.0.0.1", "::ffff:8.8.8.8"}, {"::1", "2001:db8::1"}},
      // Separators: commas and blanks in any mix, also at either end.
      {" ,127.0.0.1,,\t::1 , ", {"127.0.0.1", "::1"}, {"127.0.0.2"}},
      // The empty set contains nothing, and no text is an address.
      {"", {}, {"127.0.0.1", "::1"}},
      {"0.0.0.0/0", {}, {"", "localhost", "127.0.0.1 ", "[::1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ranges);
    const AddressRanges ranges = Parsed(c.ranges);
    for (const std::string& address : c.inside) EXPECT_TRUE(ranges.Contains(address)) << address;
    for (const std::string& address : c.outside) {
      EXPECT_FALSE(ranges.Contains(address)) << address;
    }
  }
}

TEST(AddressRangesTest, ParsesEntriesAsGiven) {
  const AddressRanges ranges = Parsed("127.0.0.0/8, ::1 10.0.0.1");
  ASSERT_EQ(ranges.Ranges().size(), 3u);
  EXPECT_FALSE(ranges.Ranges()[0].base.ipv6);
  EXPECT_EQ(ranges.Ranges()[0].prefix_bits, 8u);
  EXPECT_TRUE(ranges.Ranges()[1].base.ipv6);
  EXPECT_EQ(ranges.Ranges()[1].prefix_bits, 128u);
  EXPECT_EQ(ranges.Ranges()[2].prefix_bits, 32u);
  EXPECT_TRUE(Parsed("").Ranges().empty());
  EXPECT_TRUE(Parsed(" , ").Ranges().empty());
}

TEST(AddressRangesTest, RefusesMalformedEntriesNamingThem) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"localhost", "\"localhost\" is no IPv4 or IPv6 address or range"},
      {"127.0.0.1, 10.0.0", "\"10.0.0\" is no IPv4 or IPv6 address or range"},
      {"127.0.0.1;::1", "\"127.0.0.1;::1\" is no IPv4 or IPv6 address or range"},
      {"[::1]", "\"[::1]\" is no IPv4 or IPv6 address or range"},
      {"/8", "\"/8\" is no IPv4 or IPv6 address or range"},
      {"10.0.0.0/33", "\"10.0.0.0/33\": the prefix length must be a number from 0 to 32"},
      {"::/129", "\"::/129\": the prefix length must be a number from 0 to 128"},
      {"10.0.0.0/", "\"10.0.0.0/\": the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/-1", "\"10.0.0.0/-1\": the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/8/8", "\"10.0.0.0/8/8\": the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/0008", "\"10.0.0.0/0008\": the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/ 8", "\"10.0.0.0/\": the prefix length must be a number from 0 to 32"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(AddressRanges::Parse(c.text, problem).has_value()) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

// The key absent gives the default, present and empty exempts no one; a
// mistake stops the start naming the key.
TEST(ThrottleExemptSettingTest, AbsentEmptyOrGiven) {
  struct Case {
    std::string file;
    std::string ranges;  // as AddressRanges::Parse reads them
  };
  const Case cases[] = {
      {"", kDefaultThrottleExempt},
      {"[AppSettings]\nPassword=x\n", kDefaultThrottleExempt},
      {"[AppSettings]\nThrottleExempt=\n", ""},
      {"[AppSettings]\nThrottleExempt=\"\"\n", ""},
      {"[AppSettings]\nthrottleexempt = 192.168.1.0/24, fd00::/8\n", "192.168.1.0/24 fd00::/8"},
      // Only the first section of the name counts.
      {"[AppSettings]\n[AppSettings]\nThrottleExempt=\n", kDefaultThrottleExempt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const AppSettings settings =
        LoadAppSettings(platform::ProfileFile::FromText(c.file), "/opt/q/");
    EXPECT_EQ(settings.ThrottleExempt, Parsed(c.ranges));
  }
  EXPECT_EQ(AppSettings{}.ThrottleExempt, Parsed(kDefaultThrottleExempt));

  try {
    LoadAppSettings(platform::ProfileFile::FromText("[AppSettings]\nThrottleExempt=::1, lan\n"),
                    "/opt/q/");
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid setting ThrottleExempt=::1, lan in [AppSettings]: \"lan\" is no IPv4 or "
                 "IPv6 address or range");
  }
}

}  // namespace
}  // namespace qftp::app
