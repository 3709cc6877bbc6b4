/*
 * Reads the clock and the time zone through localtime_r, takes the UTC offset from tm_gmtoff, and
 * falls back to nullopt, "00:00:00" or 0 when the conversion fails.
 */
#include <time.h>

#include <cstdio>

#include "platform/time/local_time.h"

namespace qftp::platform {

std::optional<int> UtcOffsetMinutes() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string LongTimeNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return "00:00:00";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace qftp::platform

namespace qftp::platform {

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

double UnixToLocalDateTime(std::int64_t unix_seconds, bool two_second_resolution) {
  const time_t when = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return 0;
  std::int64_t seconds = unix_seconds + local.tm_gmtoff;
  // The double modulo gives 0 or 1 for negative times too: -3 % 2 is -1, which becomes 1, so -3
  // rounds down to -4.
  if (two_second_resolution) seconds -= ((seconds % 2) + 2) % 2;
  // 43200 local seconds give 25569.5, noon on 1970-01-01.
  return kUnixEpochDays + static_cast<double>(seconds) / 86400.0;
}

double NowLocalDateTime() {
  return UnixToLocalDateTime(time(nullptr), false);
}

}  // namespace qftp::platform
