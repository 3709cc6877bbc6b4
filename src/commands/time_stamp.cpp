#include "commands/time_stamp.h"

#include <chrono>

namespace qftp {

namespace {

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool PlausibleTimeStamp(std::string_view text) {
  if (text.size() < 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = Digits(text, 4, 2), day = Digits(text, 6, 2), hour = Digits(text, 8, 2),
            minute = Digits(text, 10, 2), second = Digits(text, 12, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 24 && minute <= 59 &&
         second <= 59;
}

double TimeStampValue(std::string_view text) {
  using namespace std::chrono;
  // Day 1 of the month plus the days after it, so that a day past the
  // month's end is counted on rather than left undefined.
  const sys_days first =
      year{Digits(text, 0, 4)} / month{static_cast<unsigned>(Digits(text, 4, 2))} / 1;
  const sys_days epoch = year{1899} / December / 30;
  const int days = static_cast<int>((first - epoch).count()) + Digits(text, 6, 2) - 1;
  const int seconds = Digits(text, 8, 2) * 3600 + Digits(text, 10, 2) * 60 + Digits(text, 12, 2);
  return days + seconds / 86400.0;
}

}  // namespace qftp
