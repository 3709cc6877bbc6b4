// Raising the descriptor limit at start: whatever soft limit the program was
// started with, it ends at the hard one, and the figure returned is the one
// in force.
#include "platform/process/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace qftp::test {
namespace {

TEST(DescriptorLimitTest, SoftLimitEndsAtTheHardOne) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 256) {
    GTEST_SKIP() << "no finite hard limit to raise to";
  }
  // The usual start, one just below the hard limit, and one already at it.
  for (const rlim_t soft :
       {std::min<rlim_t>(1024, original.rlim_max / 2), original.rlim_max - 1, original.rlim_max}) {
    const rlimit started{soft, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &started), 0) << soft;
    EXPECT_EQ(platform::RaiseDescriptorLimit(), original.rlim_max) << soft;
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, original.rlim_max) << soft;
    EXPECT_EQ(now.rlim_max, original.rlim_max) << soft;
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace qftp::test
