// Date-times of the listing records: days since 1899-12-30 00:00 as a double,
// the fraction being the time of day. 0 is used as "unknown".
#pragma once

namespace qftp {

using TDateTime = double;

// Minutes in one day, for turning a zone offset into a TDateTime difference.
inline constexpr double kMinutesPerDay = 1440.0;

}  // namespace qftp
