// The host's local wall clock at a UTC instant, read through the C library
// rather than through the program's own conversion, so that listing tests
// of real file times know the text to expect in whatever zone the host runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace qftp::test {

struct WallClock {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The zone's offset from UTC at that instant (daylight saving included).
  std::int64_t offset_seconds = 0;
};

inline WallClock LocalWallClock(std::chrono::sys_seconds when) {
  using namespace std::chrono;
  const std::time_t t = system_clock::to_time_t(when);
  // The tests call this from their own thread only.
  const std::tm local = *std::localtime(&t);
  WallClock wall{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour,        local.tm_min,     local.tm_sec};
  const sys_seconds as_if_utc = sys_days{year{wall.year} / wall.month / wall.day} +
                                hours{wall.hour} + minutes{wall.minute} + seconds{wall.second};
  wall.offset_seconds = (as_if_utc - when).count();
  return wall;
}

// The months as a Unix listing line writes them, January first.
inline constexpr const char* kMonthAbbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace qftp::test
