// Starting programs that run on their own: however many run at once, each
// is reaped when it ends and the starter's own thread keeps going; a caller
// can wait until fewer of them run, and stop that wait at once.
#include "platform/process_start.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_processes.h"

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessStarterTest, ManyChildrenAtOnceAreAllReaped) {
  ProcessStarter starter;
  // More children at once than a small fixed wait can watch.
  constexpr int kChildren = 12;
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(starter.Start("/bin/sleep", {"0.3"}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (test::CountChildProcesses(false) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(test::CountChildProcesses(false), 0);
}

TEST(ProcessStarterTest, WaitsUntilFewerRunUntilStopped) {
  ProcessStarter starter;
  EXPECT_TRUE(starter.WaitForFewerRunning(1, 0ms));
  ASSERT_TRUE(starter.Start("/bin/sleep", {"0.2"}));
  ASSERT_TRUE(starter.Start("/bin/sleep", {"1"}));
  EXPECT_TRUE(starter.WaitForFewerRunning(3, 0ms));
  // The short one ends first.
  EXPECT_TRUE(starter.WaitForFewerRunning(2, 10s));
  // A wait under way ends at once when stopped, and so does every later
  // one, while the long one still runs.
  std::future<bool> waiting =
      std::async(std::launch::async, [&starter] { return starter.WaitForFewerRunning(1, 10s); });
  starter.StopWaiting();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(starter.WaitForFewerRunning(5, 10s));
  // Still reaped when it ends.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (test::CountChildProcesses(false) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(test::CountChildProcesses(false), 0);
}

}  // namespace
}  // namespace qftp::platform
