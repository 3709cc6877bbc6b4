// The activity log of the running program: a client that connects in a
// flood gets its lines summed up, and LogFile keeps a copy of every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_file_lines.h"
#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/served_program.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How many lines a summary line says were left out ("... 127.0.0.1 1,234
// connection lines left out ..."); 0 for any other line.
std::size_t LeftOut(const std::string& line) {
  const std::string address = " 127.0.0.1 ";
  const std::string words =
      " connection lines left out in the last 10 s (too many from this address)";
  const std::size_t from = line.find(address);
  if (from == std::string::npos || !line.ends_with(words)) return 0;
  std::size_t count = 0;
  for (std::size_t i = from + address.size(); i < line.size() - words.size(); ++i) {
    if (line[i] == ',') continue;
    if (line[i] < '0' || line[i] > '9') return 0;
    count = count * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  return count;
}

// 2,000 connections opened and closed at once from one address: the log
// keeps the first lines of each ten seconds and sums up the rest, every
// line accounted for, instead of printing 4,000 lines.
TEST(LogFloodProgramTest, ConnectionFloodIsSummedUp) {
  SKIP_WITHOUT_PROGRAM();
  constexpr std::size_t kConnections = 2000;
  // No cap: every connection is a session with its two lines.
  ServedProgram served(ProgramPath(), "MaxSessionsPerAddress=0\n");
  const auto began = std::chrono::steady_clock::now();
  ConnectWhenListening(served.port()).Close();
  for (std::size_t i = 1; i < kConnections; ++i) LoopbackClient::Connect(served.port()).Close();
  // Each ten seconds the flood lasts may show 100 lines and a summary: a
  // slow host (a sanitizer build) spreads it over more of them.
  const auto flood_windows =
      static_cast<std::size_t>((std::chrono::steady_clock::now() - began) / 10s) + 2;

  std::size_t connection_lines = 0;
  std::size_t left_out = 0;
  const auto tally = [&] {
    served.program().ReadLine(ProgramProcess::Stream::kOut, 10ms);
    connection_lines = 0;
    left_out = 0;
    for (const std::string& line :
         Lines(served.program().Transcript(ProgramProcess::Stream::kOut))) {
      if (line.ends_with(" 127.0.0.1 connected") || line.ends_with(" 127.0.0.1 disonnected")) {
        ++connection_lines;
      }
      left_out += LeftOut(line);
    }
    return connection_lines + left_out == 2 * kConnections;
  };
  // The last summary comes when the flood's window ends, ten seconds after
  // it began.
  EXPECT_TRUE(WaitUntil(tally, 40s)) << connection_lines << " lines, " << left_out << " left out";
  EXPECT_GT(left_out, 0u);
  EXPECT_TRUE(served.Stop());
  // The start-up lines, then at most 101 for each window of the flood;
  // 300 or fewer on a host that opens them within ten seconds.
  EXPECT_LE(Lines(served.program().Transcript(ProgramProcess::Stream::kOut)).size(),
            std::max<std::size_t>(300, 20 + flood_windows * 101));
}

// LogFile gets every line the log shows after the fixed opening text, in
// the same order, appended to what the file held; a relative path is
// beside the settings file. A file that cannot be opened is one log line,
// and the server serves on.
TEST(LogFileProgramTest, EveryLineIsAppendedToTheFile) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder elsewhere;
  elsewhere.WriteFile("activity.log", "a line from before\n");
  const struct {
    std::string setting;
    std::string before;  // what the file held
  } cases[] = {
      {"activity.log", ""},
      {elsewhere.Path() + "activity.log", "a line from before\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ServedProgram served(ProgramPath(), "LogFile=" + c.setting + "\n");
    const std::string path =
        c.setting.starts_with("/") ? c.setting : served.folder().Path() + c.setting;
    {
      LoopbackClient client = served.Login();
      client.Send("QUIT\r\n");
      EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_TRUE(served.WaitForEvent("", "disonnected"));
    EXPECT_TRUE(served.Stop());
    const std::vector<std::string> shown =
        Lines(served.program().Transcript(ProgramProcess::Stream::kOut));
    const std::string text = ReadFile(path);
    ASSERT_TRUE(text.starts_with(c.before)) << text;
    const std::vector<std::string> copied = UndatedLogFileLines(text.substr(c.before.size()));
    ASSERT_GE(copied.size(), 4u) << text;  // address, connect, login, disconnect at least
    ASSERT_LE(copied.size(), shown.size());
    EXPECT_EQ(copied, std::vector<std::string>(
                          shown.end() - static_cast<std::ptrdiff_t>(copied.size()), shown.end()));
    EXPECT_TRUE(copied.back().ends_with(" 127.0.0.1 disonnected")) << copied.back();
    EXPECT_TRUE(copied[copied.size() - 2].ends_with(" 127.0.0.1 user \"bob\" Logged in"));
  }
}

TEST(LogFileProgramTest, FileThatCannotBeOpenedIsLoggedAndServingGoesOn) {
  SKIP_WITHOUT_PROGRAM();
  ServedProgram served(ProgramPath(), "LogFile=/nonexistent-folder/activity.log\n");
  LoopbackClient client = served.Login();
  EXPECT_TRUE(WaitUntil([&] {
    served.program().ReadLine(ProgramProcess::Stream::kOut, 10ms);
    return served.CountContaining("Log file /nonexistent-folder/activity.log cannot be opened (") ==
           1;
  }));
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace qftp::test
