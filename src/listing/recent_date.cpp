/*
 * Compares year, month and day in that order against a cutoff six months back.
 */
#include "listing/recent_date.h"

#include <tuple>

namespace qftp {

bool IsRecentDate(const TDateParts& entry, const TDateParts& today) {
  // March 2024 gives September 2023.
  const int year = today.Month >= 7 ? today.Year : today.Year - 1;
  const int month = today.Month >= 7 ? today.Month - 6 : today.Month + 6;
  return std::tie(entry.Year, entry.Month, entry.Day) >= std::tie(year, month, today.Day);
}

}  // namespace qftp
