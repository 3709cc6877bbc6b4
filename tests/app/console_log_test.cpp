// The console activity log: what is printed, in which order, and the count.
#include "app/console_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/initial_log_lines.h"

namespace qftp::app {
namespace {

// getline drops each newline and yields no extra element after a final one, so "a\nb\n" gives two
// entries and the size equals the number of lines printed.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(InitialLogLinesTest, HasTheFixedLines) {
  const std::vector<std::string> lines = InitialLogLines();
  ASSERT_EQ(lines.size(), 10u);
  for (std::size_t i : {0u, 8u}) EXPECT_EQ(lines[i], "") << i;
  for (std::size_t i = 1; i <= 7; ++i) EXPECT_FALSE(lines[i].empty()) << i;
  EXPECT_NE(lines[1].find("Quenmore"), std::string::npos);
  EXPECT_EQ(lines[9], "The FTP server is already active  connection to port 21.");
  // Only a server without a password takes any name and password.
  EXPECT_EQ(LoginPolicyLogLines(false),
            (std::vector<std::string>{
                "The server will accept any combination of usernames / passwords.", ""}));
  EXPECT_EQ(LoginPolicyLogLines(true),
            (std::vector<std::string>{
                "Every user needs the configured password; anonymous login is off.", ""}));
  EXPECT_EQ(HostAddressLogLine("10.1.2.3"), "Your computer IP address is : 10.1.2.3");
}

TEST(ConsoleLogTest, PrintsInitialLinesThenEachLineAndCounts) {
  std::ostringstream out;
  // Initial lines are printed and counted on construction, the empty ones included: three entries
  // give three newlines and a count of 3.
  ConsoleLog log(out, {"", "first", ""});
  EXPECT_EQ(out.str(), "\nfirst\n\n");
  EXPECT_EQ(log.LineCount(), 3u);

  log.LogAppend("Your computer IP address is : 10.0.0.1");
  log.LogNewest("12:00:00 10.0.0.2 connected");
  // ESC, CR, LF and DEL each turn into one question mark, so this stays a single line and the
  // count goes from 3 to 6 over the three calls.
  log.LogNewest("bad\x1b[2Jname\r\nsplit\x7f");
  EXPECT_EQ(log.LineCount(), 6u);

  // Clearing resets only the count. Text already written to the stream stays, which is why the
  // final comparison still begins with the initial lines.
  log.Clear();
  EXPECT_EQ(log.LineCount(), 0u);
  log.LogNewest("after clear");
  EXPECT_EQ(log.LineCount(), 1u);
  log.RequestRepaint();  // no window: nothing to do, nothing printed

  EXPECT_EQ(out.str(),
            "\nfirst\n\n"
            "Your computer IP address is : 10.0.0.1\n"
            "12:00:00 10.0.0.2 connected\n"
            "bad?[2Jname??split?\n"
            "after clear\n");
}

TEST(ConsoleLogTest, KeepsEachThreadsOrderWhenThreadsLogAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 500;
  std::ostringstream out;
  ConsoleLog log(out, {});
  {
    // The jthreads join when this block ends, so every write is finished before the count and the
    // stream are read below. The log and the stream are declared outside it and outlive the
    // threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          const std::string line = "t" + std::to_string(t) + " " + std::to_string(i);
          // Alternating the two calls checks that a thread's order holds across both of them, not
          // just within one.
          if (i % 2 == 0) {
            log.LogNewest(line);
          } else {
            log.LogAppend(line);
          }
        }
      });
    }
  }
  EXPECT_EQ(log.LineCount(), static_cast<std::size_t>(kThreads * kLinesPerThread));

  const std::vector<std::string> lines = SplitLines(out.str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  // Holds the index expected next from each thread. A lost, repeated or swapped line breaks the
  // sequence, while lines of different threads may mix freely.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    // Whole lines only: a line interleaved with another would not parse.
    int thread = -1;
    int index = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &thread, &index), 2) << line;
    // These must be fatal, since the number is used as an index into the vector below.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    // sscanf ignores whatever follows the second number, so "t1 2t3 4" would parse; rebuilding the
    // line exposes such a tail.
    EXPECT_EQ(line, "t" + std::to_string(thread) + " " + std::to_string(index));
    EXPECT_EQ(index, next[thread]) << line;
    next[thread] = index + 1;
  }
}

// A folder name is chosen by the client: it must not split a log line or
// reach a terminal as an escape sequence.
TEST(ConsoleLogTest, ShowsControlCharactersAsQuestionMarks) {
  std::ostringstream out;
  ConsoleLog log(out, {});
  // The last two escaped bytes are one UTF-8 letter and pass unchanged: only control characters
  // are replaced, not bytes above 0x7f.
  log.LogNewest("Directory ./a\r\n12:00:00 10.0.0.1 connected\x1b[2J\x7f\xc3\xa4 not available");
  EXPECT_EQ(out.str(), "Directory ./a??12:00:00 10.0.0.1 connected?[2J?\xc3\xa4 not available\n");
}

}  // namespace
}  // namespace qftp::app
