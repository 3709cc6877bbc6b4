// The forms of PassivePorts and --data-port, and of PassiveAddress, read
// directly: what each accepts and the reason given for what it refuses.
#include "app/passive_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qftp::app {
namespace {

// Feeds tables of texts to the two parsers and compares what comes back, with std::nullopt
// standing for a refusal. The port parser also hands a reason back through its second argument,
// while the address parser answers only with the normalised text or nothing. The cases are
// independent of each other.
TEST(ParsePassivePortsTest, FormsAndReasons) {
  // Length counts as form: "0000001" is refused here although its value is 1, while the six digits
  // of "070000" are read as 70000 and refused as too high.
  const std::string malformed = "expected a port N or a range A-B";
  const std::string above = "ports are 1 to 65535";
  // A lone "0" is accepted, but not as an end of a range. "1-0" gets this reason and not the
  // reversed one, so zero takes precedence over order.
  const std::string zero_in_range = "a range's ports are 1 to 65535";
  const std::string reversed = "the first port is above the last";
  const struct {
    std::string text;
    std::optional<PassivePortRange> want;
    std::string problem;  // when refused
  } cases[] = {
      {"0", PassivePortRange{0, 0}, ""},
      {"65535", PassivePortRange{65535, 65535}, ""},
      {"065535", PassivePortRange{65535, 65535}, ""},
      {"1-65535", PassivePortRange{1, 65535}, ""},
      {"7000-7000", PassivePortRange{7000, 7000}, ""},
      {" \t6000 - 6010\t ", PassivePortRange{6000, 6010}, ""},
      {"\r\n2121\v\f", PassivePortRange{2121, 2121}, ""},
      {"65536", std::nullopt, above},
      {"070000", std::nullopt, above},
      {"0000001", std::nullopt, malformed},
      {"1-0", std::nullopt, zero_in_range},
      {"0-0", std::nullopt, zero_in_range},
      {"10-9", std::nullopt, reversed},
      {"", std::nullopt, malformed},
      {"-", std::nullopt, malformed},
      {"+5", std::nullopt, malformed},
      {"-5", std::nullopt, malformed},
      {"5-+6", std::nullopt, malformed},
      {"1-2-3", std::nullopt, malformed},
      {"60 00", std::nullopt, malformed},
      {"0x10", std::nullopt, malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so an accepted text must leave it empty.
    std::string problem;
    EXPECT_EQ(ParsePassivePorts(c.text, problem), c.want);
    EXPECT_EQ(problem, c.problem);
  }
}

// Parts are decimal with at most three digits, and leading zeros are dropped: "010" becomes 10,
// not octal 8. Blanks around the address are refused, unlike around ports.
TEST(ParseIPv4AddressTest, DottedDecimalOnly) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"000.010.255.1", "0.10.255.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIPv4Address(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace qftp::app
