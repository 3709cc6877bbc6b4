// Which dates a Unix listing line shows with their time of day rather than
// their year.
#pragma once

#include "listing/date_parts.h"

namespace qftp {

// True when the local date of `entry` is on or after the date six calendar
// months before `today` (same day number; the month and year step back, the
// day is kept even where that month has no such day). Later dates, the
// future included, are recent. Times of day play no part.
bool IsRecentDate(const TDateParts& entry, const TDateParts& today);

}  // namespace qftp
