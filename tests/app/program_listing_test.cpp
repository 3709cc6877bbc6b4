// The program's listing of a real storage folder over a real data connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/time/local_time.h"
#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/local_clock.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

constexpr const char* kLs = "125 Opening ASCII mode data connection for /bin/ls.\r\n";
constexpr const char* kFacts = "125 File status okay; about to open data connection.\r\n";

// The program's own list handler on a real folder: hidden entries stay out,
// blanks and non-ASCII bytes pass unchanged, folders show 512.
TEST(ProgramListingTest, RealFolderThroughTheStoragePolicy) {
  FormFixture form;
  const TempFolder& root = form.Root();
  root.WriteFile("readme.txt", std::string(1234, 'x'));
  root.WriteFile("my file \xC3\xA9.txt", "abc");
  root.WriteFile(".hidden", "h");
  root.WriteFile("docs/inner.txt", "i");
  // Noon UTC: the same calendar day in every zone of the host.
  const std::chrono::sys_seconds noon =
      std::chrono::sys_days{std::chrono::year{2021} / 7 / 2} + std::chrono::hours{12};
  for (const char* name : {"readme.txt", "my file \xC3\xA9.txt", "docs"}) {
    std::filesystem::last_write_time(std::filesystem::path(root.Path()) / name,
                                     std::chrono::file_clock::from_sys(noon));
  }
  LoopbackClient client = form.ConnectLoggedIn();

  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "LIST"), kLs);
  EXPECT_EQ(data.ReadUntilClosed(),
            "total 0\r\n"
            "drw-rw-r--   1 root     root          512 Jul 02  2021 docs\r\n"
            "-rw-rw-r--   1 root     root            3 Jul 02  2021 my file \xC3\xA9.txt\r\n"
            "-rw-rw-r--   1 root     root         1234 Jul 02  2021 readme.txt\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);

  data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "NLST docs"), kNames);
  EXPECT_EQ(data.ReadUntilClosed(), "inner.txt\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);

  data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "MLSD docs"), kFacts);
  std::string facts = data.ReadUntilClosed();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_NE(facts.find("type=cdir;size="), std::string::npos) << facts;
  EXPECT_NE(facts.find("type=pdir;size="), std::string::npos) << facts;
  EXPECT_NE(facts.find("type=file;size=1;modify="), std::string::npos) << facts;
  EXPECT_NE(facts.find("; inner.txt\r\n"), std::string::npos) << facts;
  EXPECT_EQ(std::count(facts.begin(), facts.end(), '\n'), 3) << facts;
  std::istringstream lines(facts);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("type=")) << line;
}

// The long line with full time of a file of `size` bytes dated `when`.
std::string FullTimeLine(std::chrono::sys_seconds when, std::int64_t size,
                         const std::string& name) {
  const WallClock local = LocalWallClock(when);
  char text[160];
  std::snprintf(text, sizeof text,
                "-rw-rw-r--   1 root     root     %8lld %s %02d %02d:%02d:%02d %04d ",
                static_cast<long long>(size), kMonthAbbreviations[local.month - 1], local.day,
                local.hour, local.minute, local.second, local.year);
  return text + name + "\r\n";
}

// The modify fact of a file dated `when`: its local time taken back to UTC
// by the offset in force now.
std::string ModifyFact(std::chrono::sys_seconds when) {
  using namespace std::chrono;
  const int offset_now = platform::UtcOffsetMinutes().value_or(0);
  const sys_seconds shown =
      when + seconds{LocalWallClock(when).offset_seconds} - minutes{offset_now};
  const sys_days day = floor<days>(shown);
  const year_month_day date{day};
  const hh_mm_ss time{shown - day};
  char text[128];
  std::snprintf(text, sizeof text, "modify=%04d%02u%02u%02lld%02lld%02lld;",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

// Files dated on odd whole seconds, one of them a moment before the next
// second, listed from the disk over the wire: each shows its own whole second.
TEST(ProgramListingTest, FileTimesShowTheirWholeSecond) {
  using namespace std::chrono;
  FormFixture form;
  const std::string root = form.Root().Path();
  form.Root().WriteFile("stamps/odd.txt", "12345");
  form.Root().WriteFile("stamps/late.txt", "abc");
  const sys_seconds noon = sys_days{year{2021} / 7 / 2} + hours{12};
  const sys_seconds odd = noon + seconds{7};
  const sys_seconds late = noon + seconds{59};
  std::filesystem::last_write_time(root + "stamps/odd.txt", file_clock::from_sys(odd));
  std::filesystem::last_write_time(root + "stamps/late.txt",
                                   file_clock::from_sys(late + milliseconds{999}));
  std::filesystem::last_write_time(root + "stamps", file_clock::from_sys(noon + seconds{1}));
  std::filesystem::last_write_time(root, file_clock::from_sys(noon + seconds{3}));
  LoopbackClient client = form.ConnectLoggedIn();

  const std::string lines =
      "total 0\r\n" + FullTimeLine(late, 3, "late.txt") + FullTimeLine(odd, 5, "odd.txt");
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "LIST -T stamps"), kLs);
  EXPECT_EQ(data.ReadUntilClosed(), lines);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(
      Exchange(client, "STAT -T stamps"),
      "213-File status okay; about to open data connection.\r\n" + lines + "213 End of Status\r\n");

  // The host gives the entries in an order of its own: compared sorted.
  const std::string reply = Exchange(client, "MLST stamps");
  const std::string begin = "250-Begin\r\n";
  const std::string end = "250 End\r\n";
  ASSERT_TRUE(reply.starts_with(begin) && reply.ends_with(end)) << reply;
  std::vector<std::string> facts;
  for (std::size_t at = begin.size(); at < reply.size() - end.size();) {
    const std::size_t line_end = reply.find("\r\n", at);
    facts.push_back(reply.substr(at, line_end + 2 - at));
    at = line_end + 2;
  }
  std::sort(facts.begin(), facts.end());
  const std::vector<std::string> expected = {
      " type=cdir;size=0;" + ModifyFact(noon + seconds{1}) + " .\r\n",
      " type=file;size=3;" + ModifyFact(late) + " late.txt\r\n",
      " type=file;size=5;" + ModifyFact(odd) + " odd.txt\r\n",
      " type=pdir;size=0;" + ModifyFact(noon + seconds{3}) + " ..\r\n",
  };
  EXPECT_EQ(facts, expected);
}

// A file's path lists that file alone, as ls lists a file: its long line
// without a total, its name, its one fact line (MLST). A missing path, or a
// hidden file, lists as an empty folder.
TEST(ProgramListingTest, AFilesPathListsThatFileAlone) {
  using namespace std::chrono;
  FormFixture form;
  form.Root().WriteFile("docs/f.txt", "12345");
  form.Root().WriteFile("docs/.hidden", "h");
  const sys_seconds noon = sys_days{year{2021} / 7 / 2} + hours{12};
  std::filesystem::last_write_time(form.Root().Path() + "docs/f.txt", file_clock::from_sys(noon));
  const std::string line = "-rw-rw-r--   1 root     root            5 Jul 02  2021 f.txt\r\n";
  LoopbackClient client = form.ConnectLoggedIn();

  const struct {
    std::string command;
    const char* preliminary;
    std::string data;
  } listings[] = {
      {"LIST docs/f.txt", kLs, line},
      {"LIST -l /docs/f.txt", kLs, line},
      {"NLST docs/f.txt", kNames, "f.txt\r\n"},
      {"LIST docs/missing.txt", kLs, "total 0\r\n"},
      {"NLST docs/missing.txt", kNames, ""},
      {"LIST docs/.hidden", kLs, "total 0\r\n"},
      // MLSD shows a folder's content, and a file has none.
      {"MLSD docs/f.txt", kFacts, ""},
  };
  for (const auto& c : listings) {
    SCOPED_TRACE(c.command);
    LoopbackClient data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, c.command), c.preliminary);
    EXPECT_EQ(data.ReadUntilClosed(), c.data);
    EXPECT_EQ(ReadReply(client), kClosing);
  }

  const struct {
    std::string command;
    std::string reply;
  } replies[] = {
      {"MLST docs/f.txt",
       "250-Begin\r\n type=file;size=5;" + ModifyFact(noon) + " f.txt\r\n250 End\r\n"},
      {"MLST docs/missing.txt", "250-Begin\r\n250 End\r\n"},
      {"STAT docs/f.txt",
       "213-File status okay; about to open data connection.\r\n" + line + "213 End of Status\r\n"},
  };
  for (const auto& c : replies) EXPECT_EQ(Exchange(client, c.command), c.reply) << c.command;
}

}  // namespace
}  // namespace qftp::test
