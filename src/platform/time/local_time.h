// Local time services: the offset from UTC and the time of day as the
// activity log writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qftp::platform {

// Minutes east of UTC now, daylight saving included; nullopt when the host
// cannot tell.
std::optional<int> UtcOffsetMinutes();

// The local time of day in the long time format: "HH:MM:SS" (24-hour) on
// Linux; the user's own long time format on Windows.
std::string LongTimeNow();

}  // namespace qftp::platform

namespace qftp::platform {

// A Unix time as a local date-time: days since 1899-12-30 00:00 local time,
// the fraction the time of day; at the two-second resolution of file dates
// when `two_second_resolution` is set (odd seconds round down).
double UnixToLocalDateTime(std::int64_t unix_seconds, bool two_second_resolution);

// The current local date-time in the same form.
double NowLocalDateTime();

}  // namespace qftp::platform
