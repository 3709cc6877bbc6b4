// Starting programs that run on their own: however many run at once, each
// is reaped when it ends and the starter's own thread keeps going; a caller
// can wait until fewer of them run, and stop that wait at once.
#include "platform/process/process_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/broken_pipe_signal.h"
#include "support/child_processes.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessStarterTest, ManyChildrenAtOnceAreAllReaped) {
  ProcessStarter starter;
  // More children at once than a small fixed wait can watch.
  constexpr int kChildren = 12;
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(starter.Start("/bin/sleep", {"0.3"}));
  EXPECT_TRUE(test::WaitUntil([] { return test::CountChildProcesses(false) == 0; }))
      << test::CountChildProcesses(false) << " children left";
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
  EXPECT_TRUE(test::WaitUntil([] { return test::CountChildProcesses(false) == 0; }))
      << test::CountChildProcesses(false) << " children left";
}

// The server ignores SIGPIPE; a program it starts must not inherit that,
// or a script writing into a closed pipe would run on instead of ending as
// it expects: it begins with SIGPIPE at its default, and nothing blocked.
TEST(ProcessStarterTest, StartedProgramsBeginWithDefaultSignals) {
  struct sigaction saved {};
  ::sigaction(SIGPIPE, nullptr, &saved);
  IgnoreBrokenPipeSignal();
  test::TempFolder folder;
  const std::string status = folder.Path() + "status";
  {
    ProcessStarter starter;
    // What the shell hands on: grep in its place reports its own state.
    const bool started = starter.Start(
        "/bin/sh", {"-c", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status > \"$0\"", status});
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(starter.WaitForFewerRunning(1, 10s));
  }
  const std::string lines = test::ReadFile(status);
  const auto mask = [&](const std::string& name) {
    const std::size_t at = lines.find(name + ":");
    return at == std::string::npos ? ~0ull
                                   : std::stoull(lines.substr(at + name.size() + 1), nullptr, 16);
  };
  ASSERT_NE(lines, "");
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << lines;
  EXPECT_EQ(mask("SigBlk"), 0u) << lines;
}

}  // namespace
}  // namespace qftp::platform
