// Listing tests' dates, written as the calendar shows them.
#pragma once

#include "listing/date_parts.h"

namespace qftp::testing {

inline TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int millisecond = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, millisecond});
}

}  // namespace qftp::testing
