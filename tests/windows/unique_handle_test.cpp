// The owner of Windows handles: both failure values hold nothing, ownership
// moves with the object, and the handle is closed once, when its last owner
// lets it go.
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

#include "platform/unique_handle_windows.h"

namespace qftp::platform {
namespace {

// GetHandleInformation fails for a value that is no open handle of this process, so a zero result
// is read as closed. Windows may reuse a closed value, so ask before anything else opens a handle.
bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != 0;
}

TEST(WindowsHandleTest, FailureValuesHoldNothing) {
  for (const HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    UniqueKernelHandle handle(none);
    EXPECT_FALSE(handle.valid());
    // Even a wrapped INVALID_HANDLE_VALUE comes back as nullptr, so a caller of Release has one
    // empty value to test for.
    EXPECT_EQ(handle.Release(), nullptr);
    handle.Close();
  }
}

TEST(WindowsHandleTest, TheLastOwnerClosesOnce) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueKernelHandle first(event);
    UniqueKernelHandle second(std::move(first));
    // Reading the moved-from object is deliberate: it must be empty, or two destructors would
    // close the same event.
    EXPECT_FALSE(first.valid());
    UniqueKernelHandle third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.get(), event);
    EXPECT_TRUE(IsOpen(event));
  }
  EXPECT_FALSE(IsOpen(event));
}

TEST(WindowsHandleTest, AssigningClosesTheHeldHandle) {
  const HANDLE replaced = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE kept = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(replaced, nullptr);
  ASSERT_NE(kept, nullptr);
  UniqueKernelHandle owner(replaced);
  // The temporary dies at the end of this statement, so the assignment must empty it or `kept`
  // would be closed here too.
  owner = UniqueKernelHandle(kept);
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_TRUE(IsOpen(kept));
  owner.Close();
  EXPECT_FALSE(IsOpen(kept));
  owner.Close();  // idempotent
  EXPECT_FALSE(owner.valid());
}

TEST(WindowsHandleTest, ReleaseGivesUpOwnership) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueKernelHandle owner(event);
    EXPECT_EQ(owner.Release(), event);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(IsOpen(event));
  // The released event has no owner any more; a temporary one closes it so the test leaks nothing.
  UniqueKernelHandle(event).Close();
  EXPECT_FALSE(IsOpen(event));
}

}  // namespace
}  // namespace qftp::platform
