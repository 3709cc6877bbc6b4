#include <windows.h>

#include "platform/files/text_encoding.h"
#include "platform/time/local_time.h"

namespace qftp::platform {

namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

FILETIME FileTimeOf(std::int64_t ticks) {
  const auto value = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The local wall-clock reading of the UTC instant `unix_seconds`, as seconds
// from 1970-01-01 00:00 local time; the zone's rules for that date apply
// (daylight saving included). nullopt before 1601 or when the host fails.
std::optional<std::int64_t> LocalSeconds(std::int64_t unix_seconds) {
  if (unix_seconds < -kUnixEpochTicks / kTicksPerSecond) return std::nullopt;
  const FILETIME utc_time = FileTimeOf(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_time{};
  if (!::FileTimeToSystemTime(&utc_time, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &local_time)) {
    return std::nullopt;
  }
  return (TicksOf(local_time) - kUnixEpochTicks) / kTicksPerSecond;
}

std::int64_t UnixNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (TicksOf(now) - kUnixEpochTicks) / kTicksPerSecond;
}

}  // namespace

std::optional<int> UtcOffsetMinutes() {
  const std::int64_t now = UnixNow();
  const std::optional<std::int64_t> local = LocalSeconds(now);
  if (!local) return std::nullopt;
  return static_cast<int>((*local - now) / 60);
}

std::string LongTimeNow() {
  // No format given: the user's own long time format, separator included.
  wchar_t text[128];
  const int length =
      ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, text, std::size(text));
  if (length <= 1) return "00:00:00";
  return Utf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length - 1)));
}

double UnixToLocalDateTime(std::int64_t unix_seconds, bool two_second_resolution) {
  const std::optional<std::int64_t> local = LocalSeconds(unix_seconds);
  if (!local) return 0;
  std::int64_t seconds = *local;
  if (two_second_resolution) seconds -= ((seconds % 2) + 2) % 2;
  return kUnixEpochDays + static_cast<double>(seconds) / 86400.0;
}

double NowLocalDateTime() {
  return UnixToLocalDateTime(UnixNow(), false);
}

}  // namespace qftp::platform
