// Post-upload programs waiting their turn: never more than the limit at
// once, started in the order queued, and at stop the waiting ones are
// reported and never started while the running ones are left alone.
#include "app/post_run_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process/process_start.h"
#include "support/child_processes.h"
#include "support/counting_program.h"
#include "support/recording_log.h"

namespace qftp::test {
namespace {

TEST(PostRunQueueTest, RunsAtMostTheLimitAtOnceInQueueOrder) {
  const struct {
    std::size_t limit;
    int runs;
  } cases[] = {{1, 4}, {3, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    const int children = CountChildProcesses(false);
    CountingProgram program(CountingProgram::Hold::kBriefly);
    RecordingLog log;
    {
      app::PostRunQueue queue(program.Path(), c.limit, log);
      for (int i = 0; i < c.runs; ++i)
        queue.Enqueue(CountingProgram::StoredFile(i), "bob", "s3cr3t");
      ASSERT_TRUE(program.WaitForEnds(c.runs));
      // Reaped before the queue goes, so that no test after this one sees
      // a child of ours.
      ASSERT_TRUE(WaitForChildProcessesAtMost(children));
    }
    const std::vector<CountingProgram::Start> starts = program.Starts();
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.runs));
    std::set<int> numbers;
    const int limit = static_cast<int>(c.limit);
    for (int place = 0; place < c.runs; ++place) {
      const CountingProgram::Start& start = starts[place];
      EXPECT_GE(start.running, 1) << start.number;
      EXPECT_LE(start.running, limit) << start.number;
      // Copies started close together may note their starts in another
      // order, but only among the `limit` running at once.
      EXPECT_LE(std::abs(start.number - place), limit - 1) << start.number;
      numbers.insert(start.number);
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(c.runs));
    EXPECT_EQ(log.CountContaining("Execute " + program.Path()), static_cast<std::size_t>(c.runs));
    EXPECT_EQ(log.CountContaining("Not executed"), 0u);
    EXPECT_EQ(log.CountContaining("s3cr3t"), 0u);
  }
}

TEST(PostRunQueueTest, StopReportsTheWaitingOnesAndLeavesTheRunningOnes) {
  const int children = CountChildProcesses(false);
  CountingProgram program(CountingProgram::Hold::kUntilReleased);
  RecordingLog log;
  app::PostRunQueue queue(program.Path(), 2, log);
  for (int i = 0; i < 6; ++i) queue.Enqueue(CountingProgram::StoredFile(i), "bob", "s3cr3t");
  // Two run at once, and neither ends until released.
  ASSERT_TRUE(program.WaitForStarts(2));
  queue.Stop();
  // Stop did not wait for the running ones.
  EXPECT_EQ(program.Ends(), 0u);
  queue.Enqueue(CountingProgram::StoredFile(6), "bob", "s3cr3t");
  const std::string execute = "Execute " + program.Path();
  EXPECT_EQ(log.Logged(), (std::vector<std::string>{
                              execute,
                              execute,
                              "Not executed: " + CountingProgram::StoredFile(2),
                              "Not executed: " + CountingProgram::StoredFile(3),
                              "Not executed: " + CountingProgram::StoredFile(4),
                              "Not executed: " + CountingProgram::StoredFile(5),
                              "Not executed: " + CountingProgram::StoredFile(6),
                          }));
  program.Release();
  ASSERT_TRUE(program.WaitForEnds(2));
  ASSERT_TRUE(WaitForChildProcessesAtMost(children));
  std::vector<int> started;
  for (const CountingProgram::Start& start : program.Starts()) started.push_back(start.number);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
}

TEST(PostRunQueueTest, AFailedStartIsReportedAndTheNextRunStillStarts) {
  const int children = CountChildProcesses(false);
  CountingProgram program(CountingProgram::Hold::kBriefly);
  RecordingLog log;
  platform::ProcessStarter starter;
  int calls = 0;
  {
    app::PostRunQueue queue(
        program.Path(), 1, log,
        [&](const std::string& path, const std::vector<std::string>& arguments) {
          // Only the queue's thread calls this.
          if (++calls == 1) throw std::runtime_error("no process for you");
          return starter.Start(path, arguments);
        });
    queue.Enqueue(CountingProgram::StoredFile(0), "bob", "s3cr3t");
    queue.Enqueue(CountingProgram::StoredFile(1), "bob", "s3cr3t");
    ASSERT_TRUE(program.WaitForEnds(1));
    ASSERT_TRUE(WaitForChildProcessesAtMost(children));
  }
  ASSERT_EQ(program.Starts().size(), 1u);
  EXPECT_EQ(program.Starts()[0].number, 1);
  const std::string execute = "Execute " + program.Path();
  EXPECT_EQ(log.Logged(), (std::vector<std::string>{
                              execute,
                              "Not executed: " + CountingProgram::StoredFile(0),
                              execute,
                          }));
}

}  // namespace
}  // namespace qftp::test
