// The long listing lines: Unix, MS-DOS and EPLF styles.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "listing/date_parts.h"
#include "listing/list_output.h"
#include "listing/list_paths.h"
#include "listing/recent_date.h"

namespace qftp {

namespace {

// Indexed by month minus one, so a decoded month has to lie in 1 to 12.
constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The host's time separator; this host has no regional setting for it.
constexpr char kTimeSeparator = ':';

// Directories show this size whatever the host reports.
constexpr std::int64_t kDirectorySize = 512;

// `width` is a minimum: longer text is written whole and pushes the later columns right. `right`
// puts the spaces in front of the text.
void AppendPadded(std::string& line, std::string_view text, std::size_t width, bool right) {
  const std::size_t fill = text.size() < width ? width - text.size() : 0;
  if (right) line.append(fill, ' ');
  line += text;
  if (!right) line.append(fill, ' ');
}

void AppendNumber(std::string& line, std::int64_t value, std::size_t width) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  AppendPadded(line, std::string_view(digits, static_cast<std::size_t>(end - digits)), width, true);
}

// Keeps only the last two decimal digits, with a leading zero: 7 gives "07". The value must not be
// negative, or the characters would not be digits.
void AppendTwoDigits(std::string& line, int value) {
  line += static_cast<char>('0' + value / 10 % 10);
  line += static_cast<char>('0' + value % 10);
}

void AppendYear(std::string& line, int year) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", year);
  line += digits;
}

bool IsLink(EntryKind kind) {
  return kind == EntryKind::ekSymLink || kind == EntryKind::ekSymLinkDir;
}

}  // namespace

std::string TFTPListOutput::UnixLine(const TFTPListOutputItem& item) const {
  std::string line;
  line.reserve(64 + item.Name().size());
  AppendUnixLine(line, item, FinalComponent(item.Name()));
  return line;
}

// Appends to whatever `line` already holds and never clears it, because WriteDirectory passes the
// listing's own text. `name` comes from the caller, which may have taken it from the entry's path
// rather than from the item.
void TFTPListOutput::AppendUnixLine(std::string& line, const TFTPListOutputItem& item,
                                    std::string_view name) const {
  using enum EntryKind;
  line += item.Kind == ekDirectory ? 'd' : item.Kind == ekSymLink ? 'l' : '-';
  const bool link = IsLink(item.Kind);
  const std::string_view owner_default = link ? "rwx" : "rw-";
  const std::string_view other_default = link ? "r-x" : "r--";
  AppendPadded(line, item.OwnerPerms.empty() ? owner_default : item.OwnerPerms.str(), 3, true);
  AppendPadded(line, item.GroupPerms.empty() ? owner_default : item.GroupPerms.str(), 3, true);
  AppendPadded(line, item.OtherPerms.empty() ? other_default : item.OtherPerms.str(), 3, true);
  line += ' ';
  AppendNumber(line, item.LinkCount == 0 ? 1 : item.LinkCount, 3);
  line += ' ';
  // A view of the item's own string, not a copy; it is used again below when the group is empty.
  const std::string_view owner =
      item.OwnerName.empty() ? std::string_view("root") : std::string_view(item.OwnerName.str());
  AppendPadded(line, owner, 8, false);
  line += ' ';
  AppendPadded(line, item.GroupName.empty() ? owner : std::string_view(item.GroupName.str()), 8,
               false);
  line += ' ';
  AppendNumber(line, item.Kind == ekDirectory ? kDirectorySize : item.FileSize, 8);

  // LocalModTime is virtual and can throw what the offset source throws; by then the columns
  // before the date are already in `line`.
  const TDateParts when = DecodeDateTime(LocalModTime(item));
  line += ' ';
  line += kMonths[when.Month - 1];
  line += ' ';
  AppendTwoDigits(line, when.Day);
  // This branch never asks for today's date, which is why TodayHeld does not read the clock when
  // "T" is set.
  if (HasSwitch('T')) {
    line += ' ';
    AppendTwoDigits(line, when.Hour);
    line += kTimeSeparator;
    AppendTwoDigits(line, when.Minute);
    line += kTimeSeparator;
    AppendTwoDigits(line, when.Second);
    line += ' ';
    AppendYear(line, when.Year);
  } else if (IsRecentDate(when, TodayParts())) {
    line += ' ';
    AppendTwoDigits(line, when.Hour);
    line += kTimeSeparator;
    AppendTwoDigits(line, when.Minute);
  } else {
    // Two spaces and four year digits take the same six characters as a space and "HH:MM", so
    // names line up across old and recent entries.
    line += "  ";
    AppendYear(line, when.Year);
  }
  line += ' ';
  line += name;
  // Applies to links to files and to directories alike; an empty target still leaves the arrow.
  if (link) {
    line += " -> ";
    line += item.LinkTarget;
  }
}

std::string TFTPListOutput::MsDosLine(const TFTPListOutputItem& item) const {
  const TDateParts when = DecodeDateTime(LocalModTime(item));
  std::string line;
  AppendTwoDigits(line, when.Month);
  line += '-';
  AppendTwoDigits(line, when.Day);
  line += '-';
  AppendTwoDigits(line, when.Year % 100);
  line += "  ";
  // Hours 0 and 12 both show as 12, and 13 shows as 01; the AM or PM after the minutes tells them
  // apart.
  const int hour12 = when.Hour % 12 == 0 ? 12 : when.Hour % 12;
  AppendTwoDigits(line, hour12);
  line += kTimeSeparator;
  AppendTwoDigits(line, when.Minute);
  line += when.Hour < 12 ? "AM" : "PM";
  line += ' ';
  if (item.Kind == EntryKind::ekDirectory) {
    // Twenty characters, the same width as the size column in the other branch, so names stay
    // aligned.
    line += "      <DIR>         ";
  } else {
    AppendNumber(line, item.FileSize, 20);
  }
  line += ' ';
  line += FinalComponent(item.Name());
  return line;
}

std::string TFTPListOutput::EplfLine(const TFTPListOutputItem& item) const {
  std::string line = "+";
  // The time is optional in this style: it is left out when neither time lies after the Unix
  // epoch, which covers the unknown value 0.
  if (item.ModTimeUtc > kUnixEpochDateTime || item.ModTime > kUnixEpochDateTime) {
    const TDateTime utc =
        item.ModTimeUtc > kUnixEpochDateTime ? item.ModTimeUtc : LocalToUtc(item.ModTime);
    char seconds[32];
    // Date-times count days, so the difference is multiplied by the seconds in a day: 1.5 days
    // after the epoch gives "m129600,". Fifteen significant digits keep present-day values out of
    // exponent form.
    std::snprintf(seconds, sizeof seconds, "m%.15g,", (utc - kUnixEpochDateTime) * 86400.0);
    line += seconds;
  }
  line += item.Kind == EntryKind::ekFile ? "r" : "/";
  line += ",s";
  line += std::to_string(item.FileSize);
  // The tab ends the facts; what follows it is the name. A ten-byte file without a time gives
  // "+r,s10", the tab, then the name.
  line += '\t';
  line += FinalComponent(item.Name());
  return line;
}

}  // namespace qftp
