// Time stamps as clients send them to set file times: YYYYMMDDhhmmss.
#pragma once

#include <string_view>

namespace qftp {

// Whether the first fourteen characters are digits that look like a date and
// a time: month 1 to 12, day 1 to 31, hour 0 to 24, minute and second 0 to
// 59. Characters after the fourteenth are not looked at.
bool PlausibleTimeStamp(std::string_view text);

// The date-time of a plausible stamp in the engine's form: days since
// 1899-12-30 00:00, the fraction being the time of day. A day beyond the
// month's end, or hour 24, runs on into the following days.
double TimeStampValue(std::string_view text);

}  // namespace qftp
