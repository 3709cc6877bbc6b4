// Ctrl+C and Ctrl+Break for the console program: Wait() wakes for them and
// for Cancel(), and the program finds its own path.
#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>

namespace qftp::platform {
namespace {

TEST(WindowsTerminationSignalsTest, CancelEndsTheWaitWithFalse) {
  TerminationSignals signals;
  auto waited = std::async(std::launch::async, [&] { return signals.Wait(); });
  signals.Cancel();
  EXPECT_FALSE(waited.get());
}

TEST(WindowsTerminationSignalsTest, ExecutablePathNamesThisProgram) {
  const std::string path = ExecutablePath();
  EXPECT_TRUE(path.ends_with("windows_platform_tests.exe")) << path;
  EXPECT_EQ(path[1], ':') << path;
}

}  // namespace
}  // namespace qftp::platform
