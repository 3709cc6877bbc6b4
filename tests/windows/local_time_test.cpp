// Local time on Windows: the user's long time format, and Unix times as
// local date-times.
#include "platform/time/local_time.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <string>

namespace qftp::platform {
namespace {

constexpr double kUnixEpochDays = 25569.0;

// The local date-time's distance from the UTC instant, in seconds.
double OffsetSeconds(std::int64_t unix_seconds, bool two_seconds) {
  return (UnixToLocalDateTime(unix_seconds, two_seconds) - kUnixEpochDays) * 86400.0 -
         static_cast<double>(unix_seconds);
}

TEST(WindowsLocalTimeTest, LongTimeHasHoursMinutesAndSeconds) {
  const std::string text = LongTimeNow();
  int groups = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (digit && (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1])))) ++groups;
  }
  EXPECT_EQ(groups, 3) << text;
}

TEST(WindowsLocalTimeTest, UnixTimesBecomeLocalDaysSince1899) {
  // Whole days and round hours; the zone's offset is whole minutes, within a day.
  const std::int64_t times[] = {0, 86400, 951782400 /* 2000-02-29 */, 1614834366, 4102444800};
  for (const std::int64_t t : times) {
    const double offset = OffsetSeconds(t, false);
    EXPECT_LE(std::abs(offset), 14 * 3600.0) << t;
    EXPECT_NEAR(std::fmod(std::abs(offset), 60.0), 0.0, 1e-3) << t;
    // Two-second resolution: an odd second rounds down, an even one stays.
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(t + 1, true), UnixToLocalDateTime(t, false)) << t;
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(t, true), UnixToLocalDateTime(t, false)) << t;
  }
}

TEST(WindowsLocalTimeTest, NowAgreesWithTheCurrentOffset) {
  const std::optional<int> offset_minutes = UtcOffsetMinutes();
  ASSERT_TRUE(offset_minutes.has_value());
  const std::int64_t now = std::time(nullptr);
  EXPECT_NEAR(OffsetSeconds(now, false), *offset_minutes * 60.0, 1.0);
  EXPECT_NEAR(NowLocalDateTime(), UnixToLocalDateTime(now, false), 5.0 / 86400.0);
}

}  // namespace
}  // namespace qftp::platform
