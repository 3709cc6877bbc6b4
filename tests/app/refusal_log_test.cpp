// The log lines for refused connections: one per address and minute however
// large the flood, the next one counting what went unlogged in between.
#include "app/refusal_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/recording_log.h"

namespace qftp::app {
namespace {

using namespace std::chrono_literals;
using platform::SessionRefusal;

constexpr const char* kPerAddress = " refused: 50 sessions open (MaxSessionsPerAddress)";

SessionRefusal FromAddress(const std::string& address) {
  return {address, SessionRefusal::Cap::kPerAddress, 50};
}

// A log whose clock the test moves; lines are stamped "t=<seconds>".
class RefusalLogTest : public ::testing::Test {
 protected:
  void At(RefusalLog::Clock::duration when) { now_ = RefusalLog::Clock::time_point{} + when; }
  std::vector<std::string> Lines() const { return log_.Logged(); }

  test::RecordingLog log_;
  RefusalLog::Clock::time_point now_{};
  RefusalLog refusals_{
      log_, [this] { return now_; },
      [this] {
        return "t=" + std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch())
                              .count());
      }};
};

TEST_F(RefusalLogTest, AFloodGetsOneLineAMinutePerAddress) {
  // A burst of a hundred from one address within the minute: one line.
  for (int i = 0; i < 100; ++i) {
    At(std::chrono::seconds(i * 59 / 99));
    refusals_.Refused(FromAddress("192.0.2.7"));
  }
  // Another address in the same minute has a line of its own.
  At(30s);
  refusals_.Refused(FromAddress("198.51.100.1"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "t=0 Connections from 192.0.2.7" + std::string(kPerAddress),
                         "t=30 Connections from 198.51.100.1" + std::string(kPerAddress)}));

  // A minute on, the flood goes on: the line counts the 99 not logged and
  // this one. Then the next minute's refusals again fold into one line.
  At(60s);
  refusals_.Refused(FromAddress("192.0.2.7"));
  At(90s);
  refusals_.Refused(FromAddress("192.0.2.7"));
  refusals_.Refused(FromAddress("192.0.2.7"));
  At(125s);
  refusals_.Refused(FromAddress("192.0.2.7"));
  ASSERT_EQ(Lines().size(), 4u);
  EXPECT_EQ(Lines()[2], "t=60 Connections from 192.0.2.7" + std::string(kPerAddress) +
                            "; 100 refused since t=0");
  EXPECT_EQ(Lines()[3], "t=125 Connections from 192.0.2.7" + std::string(kPerAddress) +
                            "; 3 refused since t=60");

  // After a quiet spell the next refusal is plainly logged: none went
  // unlogged since the last line.
  At(600s);
  refusals_.Refused(FromAddress("192.0.2.7"));
  At(610s);
  refusals_.Refused({"203.0.113.5", SessionRefusal::Cap::kTotal, 1322});
  ASSERT_EQ(Lines().size(), 6u);
  EXPECT_EQ(Lines()[4], "t=600 Connections from 192.0.2.7" + std::string(kPerAddress));
  EXPECT_EQ(Lines()[5],
            "t=610 Connections from 203.0.113.5 refused: 1322 sessions open in all, the most the "
            "descriptor limit allows");
}

// Remembering is bounded: past the most addresses, the one logged longest
// ago is forgotten (its next refusal is logged again), the others are not.
TEST_F(RefusalLogTest, TheAddressLoggedLongestAgoIsForgottenFirst) {
  for (std::size_t i = 0; i <= RefusalLog::kMaxAddresses; ++i) {
    At(std::chrono::milliseconds(i * 10));
    refusals_.Refused(
        FromAddress("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  }
  ASSERT_EQ(Lines().size(), RefusalLog::kMaxAddresses + 1);
  refusals_.Refused(FromAddress("10.0.0.1"));
  EXPECT_EQ(Lines().size(), RefusalLog::kMaxAddresses + 1);
  refusals_.Refused(FromAddress("10.0.0.0"));
  EXPECT_EQ(Lines().size(), RefusalLog::kMaxAddresses + 2);
}

}  // namespace
}  // namespace qftp::app
