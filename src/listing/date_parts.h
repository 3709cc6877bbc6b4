// Calendar parts of a listing date-time (days since 1899-12-30 as a double).
// Pure arithmetic on the proleptic Gregorian calendar; no time zone is
// involved: the parts are those of whatever clock the value was taken in.
#pragma once

#include "listing/date_time.h"

namespace qftp {

struct TDateParts {
  int Year = 1899;
  int Month = 12;  // 1 to 12
  int Day = 30;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// The parts of `value`, the time of day rounded to the nearest millisecond.
TDateParts DecodeDateTime(TDateTime value);

// The date-time of the given parts. REQUIRES: a real calendar date and a
// time of day below 24:00.
TDateTime EncodeDateTime(const TDateParts& parts);

// Days from 1899-12-30 to 1970-01-01: Unix times start there.
inline constexpr double kUnixEpochDateTime = 25569.0;

}  // namespace qftp
