// When the memory that listings and sessions freed goes back to the system:
// the decisions on given times, and the thread that carries them out, which
// a steady run of listings does not hold off and which stops at once with its
// owner.
#include "app/freed_memory_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qftp {
namespace {

using app::FreedMemoryReturn;
using app::FreedMemorySchedule;
using Clock = FreedMemorySchedule::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kQuiet{2000};
constexpr milliseconds kLongest{10000};
const Clock::time_point kStart{std::chrono::hours(1)};

struct Step {
  enum What { kStarted, kEnded, kSessionEnded, kReturned } what;
  int at_ms = 0;  // for the ends: when, after kStart
};

struct ScheduleCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<int> due_ms;  // when the memory is due, after kStart
};

TEST(FreedMemoryScheduleTest, DueAQuietTimeAfterTheLastEndOrTheLongestWaitAfterTheFirst) {
  const std::vector<ScheduleCase> cases = {
      {"nothing listed", {}, std::nullopt},
      {"one running", {{Step::kStarted}}, std::nullopt},
      {"one ended", {{Step::kStarted}, {Step::kEnded, 100}}, 2100},
      // A listing that runs holds off the quiet time, not the longest wait.
      {"one of two ended", {{Step::kStarted}, {Step::kStarted}, {Step::kEnded, 100}}, 10100},
      {"both of two ended",
       {{Step::kStarted}, {Step::kStarted}, {Step::kEnded, 100}, {Step::kEnded, 300}},
       2300},
      {"another started in the quiet time",
       {{Step::kStarted}, {Step::kEnded, 100}, {Step::kStarted}},
       10100},
      {"listings overlapping all along",
       {{Step::kStarted},
        {Step::kStarted},
        {Step::kEnded, 100},
        {Step::kStarted},
        {Step::kEnded, 9000},
        {Step::kStarted},
        {Step::kEnded, 9900}},
       10100},
      {"another ended in the quiet time",
       {{Step::kStarted}, {Step::kEnded, 100}, {Step::kStarted}, {Step::kEnded, 1500}},
       3500},
      {"returned", {{Step::kStarted}, {Step::kEnded, 100}, {Step::kReturned}}, std::nullopt},
      {"listed again after a return",
       {{Step::kStarted},
        {Step::kEnded, 100},
        {Step::kReturned},
        {Step::kStarted},
        {Step::kEnded, 9000}},
       11000},
      {"running again after a return",
       {{Step::kStarted}, {Step::kEnded, 100}, {Step::kReturned}, {Step::kStarted}},
       std::nullopt},
      {"a session ended", {{Step::kSessionEnded, 100}}, 2100},
      {"sessions ended in the quiet time",
       {{Step::kSessionEnded, 100}, {Step::kSessionEnded, 1500}},
       3500},
      {"sessions ending all along",
       {{Step::kSessionEnded, 100},
        {Step::kSessionEnded, 3000},
        {Step::kSessionEnded, 6000},
        {Step::kSessionEnded, 9000}},
       10100},
      {"a session ended while a listing runs",
       {{Step::kStarted}, {Step::kSessionEnded, 100}},
       10100},
      // Not again sooner than a quiet time after the end that follows a
      // return, however late that return came.
      {"a session ended after a return",
       {{Step::kSessionEnded, 100}, {Step::kReturned}, {Step::kSessionEnded, 10200}},
       12200},
  };
  for (const ScheduleCase& test : cases) {
    FreedMemorySchedule schedule(kQuiet, kLongest);
    for (const Step& step : test.steps) {
      switch (step.what) {
        case Step::kStarted:
          schedule.ListingStarted();
          break;
        case Step::kEnded:
          schedule.ListingEnded(kStart + milliseconds(step.at_ms));
          break;
        case Step::kSessionEnded:
          schedule.SessionEnded(kStart + milliseconds(step.at_ms));
          break;
        case Step::kReturned:
          schedule.Returned();
          break;
      }
    }
    const std::optional<Clock::time_point> due = schedule.DueAt();
    if (!test.due_ms) {
      EXPECT_FALSE(due) << test.name;
      EXPECT_FALSE(schedule.Due(kStart + std::chrono::hours(24))) << test.name;
      continue;
    }
    ASSERT_TRUE(due) << test.name;
    EXPECT_EQ(*due, kStart + milliseconds(*test.due_ms)) << test.name;
    EXPECT_FALSE(schedule.Due(*due - milliseconds(1))) << test.name;
    EXPECT_TRUE(schedule.Due(*due)) << test.name;
    EXPECT_TRUE(schedule.Due(*due + std::chrono::hours(24))) << test.name;
  }
}

// Counts the returns of the memory and the heaps each was given; a test
// waits for the count it expects.
class Returns {
 public:
  FreedMemoryReturn::ReturnMemory Function() {
    return [this](std::vector<platform::HeapHandle> heaps) {
      const std::lock_guard lock(mutex_);
      ++count_;
      heaps_.push_back(heaps.size());
      counted_.notify_all();
    };
  }
  // Whether `count` returns happened; waits a generous bound for them.
  bool Reach(int count) {
    std::unique_lock lock(mutex_);
    return counted_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
  }
  // Whether the returns were given `count` heaps in all; waits as Reach.
  bool ReachHeaps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return counted_.wait_for(lock, std::chrono::seconds(60), [&] {
      std::size_t total = 0;
      for (std::size_t heaps : heaps_) total += heaps;
      return total >= count;
    });
  }
  int Count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  // How many heaps each return was given.
  std::vector<std::size_t> Heaps() {
    const std::lock_guard lock(mutex_);
    return heaps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable counted_;
  int count_ = 0;
  std::vector<std::size_t> heaps_;
};

TEST(FreedMemoryReturnTest, HandsTheMemoryBackEachTimeListingsStop) {
  Returns returns;
  // No quiet time, and no return while a listing runs for an hour.
  FreedMemoryReturn memory(Clock::duration::zero(), std::chrono::hours(1), returns.Function());
  for (int round = 1; round <= 3; ++round) {
    memory.ListingStarted();
    memory.ListingStarted();
    memory.ListingEnded();
    memory.ListingEnded();
    EXPECT_TRUE(returns.Reach(round)) << round;
  }
  // Each time with the heaps of the listings that ended since the last.
  EXPECT_EQ(returns.Heaps(), (std::vector<std::size_t>{2, 2, 2}));
}

TEST(FreedMemoryReturnTest, HoldsABoundedNumberOfHeaps) {
  Returns returns;
  FreedMemoryReturn memory(Clock::duration::zero(), std::chrono::hours(1), returns.Function());
  // All start before any ends: the memory is due after the last end only.
  constexpr std::size_t kListings = FreedMemoryReturn::kHeldHeaps + 5;
  for (std::size_t i = 0; i < kListings; ++i) memory.ListingStarted();
  for (std::size_t i = 0; i < kListings; ++i) memory.ListingEnded();
  ASSERT_TRUE(returns.Reach(1));
  EXPECT_EQ(returns.Heaps(), std::vector<std::size_t>{FreedMemoryReturn::kHeldHeaps});
}

TEST(FreedMemoryReturnTest, HandsBackWhatEndedSessionsFreedWithTheirThreadsHeaps) {
  Returns returns;
  FreedMemoryReturn memory(Clock::duration::zero(), Clock::duration::zero(), returns.Function());
  constexpr int kSessions = 5;
  std::vector<std::thread> sessions;
  for (int i = 0; i < kSessions; ++i) sessions.emplace_back([&] { memory.SessionEnded(); });
  for (std::thread& session : sessions) session.join();
  EXPECT_TRUE(returns.ReachHeaps(kSessions));
}

TEST(FreedMemoryReturnTest, ListingsThatNeverPauseDoNotHoldTheMemoryBack) {
  // Always one listing running, so no quiet time ever comes: the memory goes
  // back after the longest wait all the same.
  Returns returns;
  FreedMemoryReturn memory(milliseconds(10), milliseconds(20), returns.Function());
  memory.ListingStarted();
  for (int round = 1; round <= 2; ++round) {
    memory.ListingStarted();
    memory.ListingEnded();
    EXPECT_TRUE(returns.Reach(round)) << round;
  }
}

struct StopCase {
  const char* name;
  Clock::duration quiet;
  std::function<void(FreedMemoryReturn&, Returns&)> before_stop;
  int returns;
};

TEST(FreedMemoryReturnTest, DestructionStopsAtOnceWhateverIsDue) {
  // A wait that did not end with the owner would hang the test here.
  const std::vector<StopCase> cases = {
      {"never listed", std::chrono::hours(1), [](FreedMemoryReturn&, Returns&) {}, 0},
      {"a listing running", std::chrono::hours(1),
       [](FreedMemoryReturn& memory, Returns&) {
         memory.ListingStarted();
         memory.ListingEnded();
         memory.ListingStarted();
       },
       0},
      {"a return due in an hour", std::chrono::hours(1),
       [](FreedMemoryReturn& memory, Returns&) {
         memory.ListingStarted();
         memory.ListingEnded();
       },
       0},
      {"asleep after a return", Clock::duration::zero(),
       [](FreedMemoryReturn& memory, Returns& returns) {
         memory.ListingStarted();
         memory.ListingEnded();
         ASSERT_TRUE(returns.Reach(1));
       },
       1},
  };
  for (const StopCase& test : cases) {
    Returns returns;
    {
      FreedMemoryReturn memory(test.quiet, test.quiet, returns.Function());
      test.before_stop(memory, returns);
    }
    EXPECT_EQ(returns.Count(), test.returns) << test.name;
  }
}

}  // namespace
}  // namespace qftp
