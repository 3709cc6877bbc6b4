// The pieces of the activity log's lines: the prefix every event line
// starts with, counts as the summaries write them, and the counting that
// decides which lines of a flood are left out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/log_flood_counter.h"
#include "app/log_prefix.h"

namespace qftp::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = FloodCounter::Clock;
using Verdict = FloodCounter::Verdict;

TEST(LogPrefixTest, TimeAddressAndQuotedUser) {
  const struct {
    const char* user;
    const char* prefix;
  } cases[] = {
      {"", "12:00:01 192.0.2.9 "},
      {"bob", "12:00:01 192.0.2.9 user \"bob\" "},
      {"Bob Builder", "12:00:01 192.0.2.9 user \"Bob Builder\" "},
      // A name cannot end the quotes and pass text off as the line's own.
      {"x\" Deleted: /all", "12:00:01 192.0.2.9 user \"x\"\" Deleted: /all\" "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogPrefix("12:00:01", "192.0.2.9", c.user), c.prefix) << c.user;
  }
}

TEST(LogPrefixTest, GroupedCount) {
  const struct {
    std::size_t count;
    const char* text;
  } cases[] = {{0, "0"},        {999, "999"},        {1000, "1,000"},
               {1234, "1,234"}, {100000, "100,000"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(GroupedCount(c.count), c.text);
}

// One step of a scenario: at `at` after the start, a line of `event` from
// `address` (nullptr: none, only the summaries due then are taken), and
// what the counter says.
struct Step {
  milliseconds at;
  const char* address;
  FloodEvent event;
  std::size_t lines;             // sent at once
  std::size_t logged;            // of them, logged
  std::vector<std::string> due;  // summaries then, as "address event n"
};

std::string Describe(const FloodCounter::Summary& summary) {
  return summary.address + (summary.event == FloodEvent::kConnection ? " connection " : " data ") +
         std::to_string(summary.left_out);
}

TEST(FloodCounterTest, LeavesOutPastTheLimitAndSumsUpOncePerWindow) {
  constexpr FloodEvent kConn = FloodEvent::kConnection;
  constexpr FloodEvent kData = FloodEvent::kStrangerData;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } scenarios[] = {
      {"the limit itself is no flood",
       {{milliseconds(0), "a", kConn, 100, 100, {}}, {seconds(10), nullptr, kConn, 0, 0, {}}}},
      {"a flood is summed up when its window ends, not before",
       {{milliseconds(0), "a", kConn, 150, 100, {}},
        {milliseconds(9999), nullptr, kConn, 0, 0, {}},
        {seconds(10), nullptr, kConn, 0, 0, {"a connection 50"}},
        {seconds(11), nullptr, kConn, 0, 0, {}}}},
      {"a lasting flood gets one summary per window",
       {{milliseconds(0), "a", kConn, 300, 100, {}},
        {seconds(10), "a", kConn, 300, 100, {"a connection 200"}},
        {seconds(20), "a", kConn, 1, 1, {"a connection 200"}},
        {seconds(30), nullptr, kConn, 0, 0, {}}}},
      {"the next line after the window ends the window too",
       {{milliseconds(0), "a", kConn, 101, 100, {}},
        {seconds(12), "a", kConn, 1, 1, {"a connection 1"}}}},
      {"addresses and events are counted apart",
       {{milliseconds(0), "a", kConn, 100, 100, {}},
        {milliseconds(1), "b", kConn, 100, 100, {}},
        {milliseconds(2), "a", kData, 100, 100, {}},
        {milliseconds(3), "a", kConn, 1, 0, {}},
        {seconds(10), nullptr, kConn, 0, 0, {"a connection 1"}}}},
      {"a window starts with its first line, not on a grid",
       {{milliseconds(0), "a", kConn, 1, 1, {}},
        {seconds(9), "a", kConn, 99, 99, {}},
        {seconds(10), "a", kConn, 100, 100, {}},
        {seconds(11), "a", kConn, 1, 0, {}},
        {seconds(20), nullptr, kConn, 0, 0, {"a connection 1"}}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    FloodCounter counter;
    const Clock::time_point start{seconds(1000)};
    for (const Step& step : scenario.steps) {
      SCOPED_TRACE(step.at.count());
      const Clock::time_point now = start + step.at;
      std::size_t logged = 0;
      for (std::size_t i = 0; i < step.lines; ++i) {
        if (counter.Admit(step.address, step.event, now) == Verdict::kLog) ++logged;
      }
      EXPECT_EQ(logged, step.logged);
      std::vector<std::string> due;
      for (const auto& summary : counter.TakeDue(now)) due.push_back(Describe(summary));
      EXPECT_EQ(due, step.due);
    }
  }
}

// The first line left out in a window is told apart, so that a waiting
// thread learns of the summary to come; the summary is due when the window
// ends.
TEST(FloodCounterTest, FirstLeftOutLineAnnouncesTheSummary) {
  FloodCounter counter;
  const Clock::time_point start{seconds(1000)};
  EXPECT_FALSE(counter.NextDue());
  for (int i = 0; i < 100; ++i) counter.Admit("a", FloodEvent::kConnection, start);
  EXPECT_FALSE(counter.NextDue());
  EXPECT_EQ(counter.Admit("a", FloodEvent::kConnection, start + seconds(1)),
            Verdict::kLeaveOutFirst);
  EXPECT_EQ(counter.Admit("a", FloodEvent::kConnection, start + seconds(2)), Verdict::kLeaveOut);
  EXPECT_EQ(counter.NextDue(), start + seconds(10));
}

TEST(FloodCounterTest, SummaryWords) {
  EXPECT_EQ(SummaryText({"a", FloodEvent::kConnection, 1234}),
            "1,234 connection lines left out in the last 10 s (too many from this address)");
  EXPECT_EQ(SummaryText({"a", FloodEvent::kStrangerData, 5}),
            "5 refused data connection lines left out in the last 10 s (too many from this "
            "address)");
}

}  // namespace
}  // namespace qftp::app
