// Time stamps of SITE UTIME: which are plausible, and the date-time each
// stands for.
#include "commands/time_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace qftp {
namespace {

// Calls the two stamp functions directly, without a server. PlausibleTimeStamp wants fourteen
// leading digits with each field in range, but does not compare the day with the length of the
// month and ignores what follows the digits.
TEST(TimeStampTest, PlausibleStamps) {
  const struct {
    std::string text;
    bool plausible;
  } cases[] = {
      {"20240101000000", true},
      {"20241231235959", true},
      {"20240101240000", true},
      {"20240231120000", true},
      {"20240101120000x", true},
      {"2024010112000", false},
      {"", false},
      {"20240001120000", false},
      {"20241301120000", false},
      {"20240100120000", false},
      {"20240132120000", false},
      {"20240101250000", false},
      {"20240101126000", false},
      {"20240101120060", false},
      {"2024-1-1120000", false},
      {"x20240101120000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PlausibleTimeStamp(c.text), c.plausible) << c.text;
}

TEST(TimeStampTest, DaysSinceTheEpochWithTheTimeAsFraction) {
  // Day 0 is 30 December 1899, so noon on the next day is 1.5. Days are counted on from the start
  // of the month: 29 February 2023 gives 44986, the same as 1 March.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"18991230000000", 0.0},
      {"18991231120000", 1.5},
      {"19000101000000", 2.0},
      {"20000101000000", 36526.0},
      {"20000101060000", 36526.25},
      {"20240229000000", 45351.0},
      // Past the month's end and hour 24 run on.
      {"20230229000000", 44986.0},
      {"20230301000000", 44986.0},
      {"20000101240000", 36527.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TimeStampValue(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qftp
