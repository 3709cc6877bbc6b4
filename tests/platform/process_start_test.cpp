// Starting programs that run on their own: however many run at once, each
// is reaped when it ends and the starter's own thread keeps going.
#include "platform/process_start.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Children of this process that are still there, running or ended but not
// reaped.
int ChildrenLeft() {
  int children = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) ++children;
  }
  return children;
}

TEST(ProcessStarterTest, ManyChildrenAtOnceAreAllReaped) {
  ProcessStarter starter;
  // More children at once than a small fixed wait can watch.
  constexpr int kChildren = 12;
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(starter.Start("/bin/sleep", {"0.3"}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ChildrenLeft() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ChildrenLeft(), 0);
}

}  // namespace
}  // namespace qftp::platform
