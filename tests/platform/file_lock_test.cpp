// The lock across processes: a second taker (another open of the file, as
// another process would have) waits for the holder within its bound, and a
// lock that cannot be had says which file and why.
#include "platform/files/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace qftp::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLockTest, SecondTakerWaitsForTheHolderWithinItsBound) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "x.lock";
  FileLockTake first = TakeFileLock(path, 0ms);
  ASSERT_TRUE(first.lock.held()) << first.error;

  const FileLockTake late = TakeFileLock(path, 100ms);
  EXPECT_FALSE(late.lock.held());
  EXPECT_EQ(late.error,
            "Cannot lock file " + path + " (another holder has kept it for longer than 100 ms)");

  std::atomic<bool> released = false;
  std::thread holder([&] {
    std::this_thread::sleep_for(50ms);
    released = true;
    first.lock.Release();
  });
  const FileLockTake second = TakeFileLock(path, 10s);
  EXPECT_TRUE(second.lock.held()) << second.error;
  EXPECT_TRUE(released);
  holder.join();
  // The file outlives its holders: the next taker must lock the same one.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLockTest, FileThatCannotBeMadeIsReportedWithTheReason) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "missing/x.lock";
  const FileLockTake take = TakeFileLock(path, 10s);
  EXPECT_FALSE(take.lock.held());
  EXPECT_EQ(take.error, "Cannot lock file " + path + " (No such file or directory)");
}

}  // namespace
}  // namespace qftp::platform
