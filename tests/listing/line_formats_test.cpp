// The long listing lines (Unix, MS-DOS, EPLF) and the recent-date rule, with
// a fixed "today" and a fixed zone offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "listing/list_output.h"
#include "listing/recent_date.h"
#include "listing/test_dates.h"

namespace qftp {
namespace {

using testing::At;

struct UnixCase {
  const char* label;
  std::string name;
  EntryKind kind;
  std::int64_t size;
  TDateTime mod_time;
  std::string switches;
  std::string want;
};

// Today is 2024-03-20, 12:00 local time.
TFTPListOutput MakeOutput(int utc_offset_minutes = 0) {
  // Both host calls are fixed lambdas, so the machine's zone and clock never enter the result. The
  // offset is captured by value because the returned output outlives the parameter. With this
  // date, entries from 2023-09-20 on count as recent.
  return TFTPListOutput([utc_offset_minutes] { return utc_offset_minutes; },
                        [] { return At(2024, 3, 20, 12); });
}

// Owner and group are padded on the right to 8 columns and the size on the left to 8: 1234 gets
// four blanks, while 123456789 has nine digits and pushes the name one column along. Directories
// show 512 whatever their size, here 4096 and 0. The recent rule compares whole days, so 23:59:59
// on the threshold day still counts. T replaces both short date forms with seconds and year.
TEST(UnixLineTest, FieldsAndTheRecentDateRule) {
  using enum EntryKind;
  const std::vector<UnixCase> cases = {
      {"recent file", "readme.txt", ekFile, 1234, At(2024, 3, 14, 9, 5), "",
       "-rw-rw-r--   1 root     root         1234 Mar 14 09:05 readme.txt"},
      {"old directory shows 512 and the year", "docs", ekDirectory, 4096, At(2021, 7, 2, 10), "",
       "drw-rw-r--   1 root     root          512 Jul 02  2021 docs"},
      {"exactly six months back is recent", "backup.zip", ekFile, 73400320, At(2023, 9, 20, 18), "",
       "-rw-rw-r--   1 root     root     73400320 Sep 20 18:00 backup.zip"},
      {"the day before is old", "old.log", ekFile, 10, At(2023, 9, 19, 18), "",
       "-rw-rw-r--   1 root     root           10 Sep 19  2023 old.log"},
      {"late on the threshold day is recent", "late", ekFile, 0, At(2023, 9, 20, 23, 59, 59), "",
       "-rw-rw-r--   1 root     root            0 Sep 20 23:59 late"},
      {"the future is recent", "future", ekFile, 1, At(2031, 1, 5, 7, 30), "",
       "-rw-rw-r--   1 root     root            1 Jan 05 07:30 future"},
      {"a size wider than 8 digits shifts the line", "big", ekFile, 123456789, At(2024, 3, 1, 0, 1),
       "", "-rw-rw-r--   1 root     root     123456789 Mar 01 00:01 big"},
      {"T: seconds and year for an old date", "docs", ekDirectory, 0, At(2021, 7, 2, 10), "T",
       "drw-rw-r--   1 root     root          512 Jul 02 10:00:00 2021 docs"},
      {"T: seconds and year for a recent date", "f", ekFile, 5, At(2024, 3, 19, 23, 4, 9), "lT",
       "-rw-rw-r--   1 root     root            5 Mar 19 23:04:09 2024 f"},
      {"only the final component is shown", "sub/inner.txt", ekFile, 2, At(2024, 2, 2), "",
       "-rw-rw-r--   1 root     root            2 Feb 02 00:00 inner.txt"},
      {"blanks and non-ASCII bytes pass unchanged", "my fil\xC3\xA9 \xFF", ekFile, 3,
       At(2024, 2, 2), "",
       "-rw-rw-r--   1 root     root            3 Feb 02 00:00 my fil\xC3\xA9 \xFF"},
      {"symbolic link", "ln", ekSymLink, 7, At(2024, 12, 31, 1, 2), "",
       "lrwxrwxr-x   1 root     root            7 Dec 31 01:02 ln -> /target"},
      {"link to a directory", "ld", ekSymLinkDir, 7, At(2020, 11, 30), "",
       "-rwxrwxr-x   1 root     root            7 Nov 30  2020 ld -> /target"},
  };
  for (const UnixCase& c : cases) {
    TFTPListOutput output = MakeOutput();
    output.Switches = c.switches;
    TFTPListOutputItem& item = output.Add();
    item.SetName(c.name);
    item.Kind = c.kind;
    item.FileSize = c.size;
    item.ModTime = c.mod_time;
    // Set on every item, so the file and directory cases also show that the target is printed for
    // the link kinds only.
    item.LinkTarget = "/target";
    EXPECT_EQ(output.UnixLine(item), c.want) << c.label;
  }
}

// A permission group shorter than three characters is padded on the left, so "r" becomes two
// blanks and r, and a longer one is printed whole. LinkCount 1234 likewise overruns its three
// columns. The group name is still empty at the first check, and the owner's name then fills both
// columns.
TEST(UnixLineTest, ItemFieldsOverrideTheDefaults) {
  TFTPListOutput output = MakeOutput();
  TFTPListOutputItem& item = output.Add();
  item.SetName("x");
  item.OwnerPerms = "rwxrwx";
  item.GroupPerms = "r";
  item.OtherPerms = "---";
  item.LinkCount = 1234;
  item.OwnerName = "averylongowner";
  item.ModTime = At(2024, 3, 20);
  EXPECT_EQ(output.UnixLine(item),
            "-rwxrwx  r--- 1234 averylongowner averylongowner        0 Mar 20 00:00 x");
  item.GroupName = "g";
  item.OwnerName = "o";
  EXPECT_EQ(output.UnixLine(item), "-rwxrwx  r--- 1234 o        g               0 Mar 20 00:00 x");
}

// Local time is 23:00 UTC plus 90 minutes, 00:30 on the next day, so the shift must carry into the
// date.
TEST(UnixLineTest, AKnownUtcTimeIsShownInTheCurrentZone) {
  TFTPListOutput output = MakeOutput(90);
  TFTPListOutputItem& item = output.Add();
  item.SetName("u");
  item.ModTime = At(2000, 1, 1);  // ignored: the UTC time is known
  item.ModTimeUtc = At(2024, 3, 19, 23, 0);
  EXPECT_EQ(output.UnixLine(item), "-rw-rw-r--   1 root     root            0 Mar 20 00:30 u");
}

struct RecentCase {
  TDateParts today;
  TDateParts entry;
  bool recent;
};

// The threshold is today's month less six, borrowing a year when needed, with the day number kept:
// 2024-06-30 gives 2023-12-30. It is compared field by field and need not exist. 2024-12-31 gives
// 31 June, so 30 June is old, 1 July is recent, and the literal 31 June of the last row is recent
// because it equals the threshold.
TEST(RecentDateTest, SixCalendarMonthsBackKeepingTheDayNumber) {
  const std::vector<RecentCase> cases = {
      {{2024, 3, 20}, {2023, 9, 20}, true},
      {{2024, 3, 20}, {2023, 9, 19}, false},
      {{2024, 7, 1}, {2024, 1, 1}, true},
      {{2024, 7, 1}, {2023, 12, 31}, false},
      {{2024, 6, 30}, {2023, 12, 30}, true},
      {{2024, 6, 30}, {2023, 12, 29}, false},
      // No 31 August in the threshold's month: 31 March steps back to "31 September".
      {{2024, 3, 31}, {2023, 9, 30}, false},
      {{2024, 3, 31}, {2023, 10, 1}, true},
      {{2024, 3, 20}, {2099, 1, 1}, true},
      {{2024, 12, 31}, {2024, 6, 30}, false},
      {{2024, 12, 31}, {2024, 7, 1}, true},
      {{2024, 12, 31}, {2024, 6, 31}, true},
  };
  for (const RecentCase& c : cases) {
    EXPECT_EQ(IsRecentDate(c.entry, c.today), c.recent)
        << c.entry.Year << "-" << c.entry.Month << "-" << c.entry.Day << " today " << c.today.Year
        << "-" << c.today.Month << "-" << c.today.Day;
  }
}

// A date-time is a double counting days, in which a millisecond is rarely exact, so decoding has
// to round to the nearest one instead of truncating. The dates include a leap day in a century
// year, 2000, and the first day after February in 2100, which has no leap day.
TEST(DatePartsTest, RoundTripsAndRoundsToMilliseconds) {
  const std::vector<TDateParts> dates = {{1899, 12, 30},
                                         {1970, 1, 1, 0, 0, 1},
                                         {2000, 2, 29, 23, 59, 59, 999},
                                         {2024, 3, 14, 8, 5, 0, 7},
                                         {2100, 3, 1, 12, 0, 0}};
  for (const TDateParts& d : dates) {
    const TDateParts back = DecodeDateTime(EncodeDateTime(d));
    EXPECT_EQ(
        (std::vector<int>{back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second,
                          back.Millisecond}),
        (std::vector<int>{d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.Millisecond}));
  }
  EXPECT_EQ(EncodeDateTime({1970, 1, 1}), kUnixEpochDateTime);
  // Just short of midnight rounds to the next day.
  const TDateParts next = DecodeDateTime(At(2024, 2, 28) + 0.9999999999);
  // 0.9999999999 of a day is about 0.009 milliseconds short of midnight, well under half a
  // millisecond, and 2024 has a 29 February to roll into.
  EXPECT_EQ((std::vector<int>{next.Month, next.Day, next.Hour}), (std::vector<int>{2, 29, 0}));
}

// A minute of stamps, every whole second and moments between them, as
// date-times of a Unix time with its fraction (local and UTC), through every
// writer that shows a time: each shows the stamp's whole second, and the
// fact and EPLF forms the fraction as well.
TEST(StampTextTest, EveryStampOfAMinuteShowsItsWholeSecond) {
  constexpr std::int64_t kMinuteUtc = 1710381600;  // 2024-03-14 02:00:00 UTC
  struct Zone {
    int offset_minutes;
    const char* local_minute;  // month, day, hour and minute in that zone
  };
  const Zone zones[] = {{0, "Mar 14 02:00"}, {330, "Mar 14 07:30"}, {-300, "Mar 13 21:00"}};
  struct Fraction {
    int milliseconds;
    const char* fact;  // as the modify fact writes it
    const char* eplf;  // as the EPLF seconds write it
  };
  // A whole second gets no decimal point in either form. For 500 milliseconds the fact keeps three
  // digits while EPLF drops the trailing zeros.
  const Fraction fractions[] = {
      {0, "", ""}, {1, ".001", ".001"}, {500, ".500", ".5"}, {999, ".999", ".999"}};
  // Doubles near 45365 days are about 0.6 microseconds apart, so a whole second can land just
  // below its true value. A writer that truncated would then show the second before, and one that
  // rounded to whole seconds would push .999 into the next.
  const auto day_count = [](std::int64_t seconds, int milliseconds) {
    return kUnixEpochDateTime + (static_cast<double>(seconds) + milliseconds / 1000.0) / 86400.0;
  };
  const std::string head = "-rw-rw-r--   1 root     root            0 ";
  for (const Zone& zone : zones) {
    TFTPListOutput output = MakeOutput(zone.offset_minutes);
    for (int second = 0; second < 60; ++second) {
      for (const Fraction& fraction : fractions) {
        const std::int64_t utc = kMinuteUtc + second;
        TFTPListOutputItem local_item;
        local_item.SetName("f");
        // The same moment in two forms: this item holds it as local time, so the fact and EPLF
        // lines must take the offset off, and utc_item holds it as UTC, so the Unix line must add
        // it.
        local_item.ModTime = day_count(utc + zone.offset_minutes * 60, fraction.milliseconds);
        TFTPListOutputItem utc_item;
        utc_item.SetName("f");
        utc_item.ModTimeUtc = day_count(utc, fraction.milliseconds);
        char seconds[8];
        std::snprintf(seconds, sizeof seconds, ":%02d", second);
        // seconds + 1 skips the colon, as the fact runs its digits together. The fact and the EPLF
        // seconds are in UTC, so neither text depends on the zone.
        const std::string fact =
            "modify=202403140200" + std::string(seconds + 1) + fraction.fact + "; f";
        const std::string eplf = "+m" + std::to_string(utc) + fraction.eplf + ",r,s0\tf";
        for (const TFTPListOutputItem* item : {&local_item, &utc_item}) {
          SCOPED_TRACE(std::to_string(zone.offset_minutes) +
                       (item == &utc_item ? " utc " : " local ") + std::to_string(second) + "." +
                       std::to_string(fraction.milliseconds));
          output.Switches = "";
          EXPECT_EQ(output.UnixLine(*item), head + zone.local_minute + " f");
          output.Switches = "T";
          EXPECT_EQ(output.UnixLine(*item), head + zone.local_minute + seconds + " 2024 f");
          EXPECT_EQ(output.FactLine(*item, mlsFactModify), fact);
          EXPECT_EQ(output.EplfLine(*item), eplf);
        }
      }
    }
  }
}

TEST(OtherLineStylesTest, MsDosAndEplf) {
  TFTPListOutput output = MakeOutput(60);
  TFTPListOutputItem& file = output.Add();
  file.SetName("readme.txt");
  file.FileSize = 1234;
  file.ModTime = At(2024, 3, 14, 9, 5);
  TFTPListOutputItem& dir = output.Add();
  dir.SetName("docs");
  dir.Kind = EntryKind::ekDirectory;
  dir.ModTime = At(2021, 7, 2, 22, 0);
  // The clock has twelve hours, so 22:00 reads 10:00PM, and a directory mark takes the place of
  // the size.
  EXPECT_EQ(output.MsDosLine(file), "03-14-24  09:05AM                 1234 readme.txt");
  EXPECT_EQ(output.MsDosLine(dir), "07-02-21  10:00PM       <DIR>          docs");

  file.ModTimeUtc = At(2024, 3, 14, 9, 5);
  EXPECT_EQ(output.EplfLine(file), "+m1710407100,r,s1234\treadme.txt");
  file.ModTimeUtc = 0;  // local time, one hour east of UTC
  // 09:05 local less 60 minutes is 08:05 UTC, 3600 seconds below the value above.
  EXPECT_EQ(output.EplfLine(file), "+m1710403500,r,s1234\treadme.txt");
  // With both times 0 there is no moment to give, and the m field is left out.
  dir.ModTime = 0;
  EXPECT_EQ(output.EplfLine(dir), "+/,s0\tdocs");
}

}  // namespace
}  // namespace qftp
