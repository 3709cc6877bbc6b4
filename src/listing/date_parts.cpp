/*
 * Converts between a day-count double and calendar parts. Both directions treat whole days and
 * milliseconds of the day separately and shift the days between the 1899 and 1970 origins. The
 * date helpers count years from March, which puts the leap day last, in eras of 400 years or
 * 146097 days.
 */
#include "listing/date_parts.h"

#include <cmath>
#include <cstdint>

namespace qftp {

namespace {

constexpr std::int64_t kMillisecondsPerDay = 86400000;

// Civil date of a day count from 1970-01-01 and back (the era-based
// conversion: exact over the whole range of a 64-bit day count).
TDateParts CivilFromDays(std::int64_t days) {
  // Day 0 becomes 0000-03-01. For 1970-01-01 the sum 719468 gives era 4, day of era 135080, year
  // of era 369 and day of year 306, hence month index 10, which is January of the next civil year.
  days += 719468;
  // Division truncates toward zero, so negative counts are biased first to round down; day_of_era
  // then stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  TDateParts parts;
  parts.Day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  parts.Month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  parts.Year = static_cast<int>(static_cast<std::int64_t>(year_of_era) + era * 400 +
                                (parts.Month <= 2 ? 1 : 0));
  return parts;
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(y - era * 400);
  const unsigned day_of_year =
      (153 * static_cast<unsigned>(month > 2 ? month - 3 : month + 9) + 2) / 5 +
      static_cast<unsigned>(day) - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

TDateParts DecodeDateTime(TDateTime value) {
  // Rounding down keeps the time of day non-negative: -1.25 splits into day -2 and 0.75, which is
  // 18:00.
  const double whole_days = std::floor(value);
  auto days = static_cast<std::int64_t>(whole_days);
  auto milliseconds =
      static_cast<std::int64_t>(std::llround((value - whole_days) * kMillisecondsPerDay));
  // Rounding can reach a full 24:00, which must become 00:00 of the next day.
  if (milliseconds >= kMillisecondsPerDay) {
    ++days;
    milliseconds -= kMillisecondsPerDay;
  }
  TDateParts parts = CivilFromDays(days - static_cast<std::int64_t>(kUnixEpochDateTime));
  parts.Hour = static_cast<int>(milliseconds / 3600000);
  parts.Minute = static_cast<int>(milliseconds / 60000 % 60);
  parts.Second = static_cast<int>(milliseconds / 1000 % 60);
  parts.Millisecond = static_cast<int>(milliseconds % 1000);
  return parts;
}

TDateTime EncodeDateTime(const TDateParts& parts) {
  const std::int64_t days = DaysFromCivil(parts.Year, parts.Month, parts.Day) +
                            static_cast<std::int64_t>(kUnixEpochDateTime);
  const std::int64_t milliseconds =
      ((parts.Hour * 60LL + parts.Minute) * 60 + parts.Second) * 1000 + parts.Millisecond;
  return static_cast<double>(days) +
         static_cast<double>(milliseconds) / static_cast<double>(kMillisecondsPerDay);
}

}  // namespace qftp
