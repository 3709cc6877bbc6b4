// The sessions' ceiling from the descriptor limit: what stays reserved, a
// third of the rest, and never none.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

#include "app/session_caps.h"

namespace qftp::app {
namespace {

TEST(TotalSessionCapTest, LeavesTheReserveAndThreeDescriptorsPerSession) {
  const struct {
    std::size_t limit;
    std::size_t sessions;
  } cases[] = {
      {1024, 298},
      {4096, 1322},
      {16384, 5418},
      {131, 1},
      {134, 2},
      {128, 1},
      {0, 1},
      {std::numeric_limits<std::size_t>::max(),
       (std::numeric_limits<std::size_t>::max() - 128) / 3},
  };
  for (const auto& c : cases) EXPECT_EQ(TotalSessionCap(c.limit), c.sessions) << c.limit;
}

}  // namespace
}  // namespace qftp::app
