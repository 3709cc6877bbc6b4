// The session caps: places counted per address and in all, given back as
// sessions end, and the accepting thread refusing connections over a cap
// with the handler's reply, before any session exists, without waiting for
// a client that reads nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/net/session_limits.h"
#include "platform/net/tcp_server.h"
#include "recording_handler.h"
#include "support/loopback_client.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using platform::SessionLimits;
using platform::SessionRefusal;
using Cap = SessionRefusal::Cap;

TEST(SessionLimitsTest, PlacesComeBackWhenTheirHoldersGo) {
  SessionLimits limits(3, 2);
  SessionRefusal refusal;
  std::optional<SessionLimits::Place> first = limits.Take("192.0.2.7", refusal);
  std::optional<SessionLimits::Place> second = limits.Take("192.0.2.7", refusal);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(limits.Take("192.0.2.7", refusal));
  EXPECT_EQ(refusal.address, "192.0.2.7");
  EXPECT_EQ(refusal.cap, Cap::kPerAddress);
  EXPECT_EQ(refusal.limit, 2u);

  // Moved, a place is still held once; assigned over, the old one goes.
  std::optional<SessionLimits::Place> moved = std::move(first);
  first.reset();
  EXPECT_EQ(limits.OpenFrom("192.0.2.7"), 2u);
  std::optional<SessionLimits::Place> other = limits.Take("198.51.100.1", refusal);
  ASSERT_TRUE(other);
  EXPECT_FALSE(limits.Take("203.0.113.5", refusal));
  EXPECT_EQ(refusal.cap, Cap::kTotal);
  EXPECT_EQ(refusal.limit, 3u);
  *moved = std::move(*other);
  EXPECT_EQ(limits.OpenFrom("192.0.2.7"), 1u);
  EXPECT_EQ(limits.OpenFrom("198.51.100.1"), 1u);
  EXPECT_EQ(limits.Open(), 2u);

  moved.reset();
  second.reset();
  other.reset();  // Moved from: gives nothing back twice.
  EXPECT_EQ(limits.Open(), 0u);
  EXPECT_EQ(limits.OpenFrom("192.0.2.7"), 0u);
  EXPECT_TRUE(limits.Take("192.0.2.7", refusal));
}

// The recording handler, answering refusals with `reply` and keeping them.
class CappedHandler : public RecordingHandler {
 public:
  std::string reply = "421 full\r\n";

  std::string Refuse(const SessionRefusal& refusal) override {
    std::lock_guard lock(refusals_mutex_);
    refusals_.push_back(refusal);
    return reply;
  }
  std::vector<SessionRefusal> Refusals() const {
    std::lock_guard lock(refusals_mutex_);
    return refusals_;
  }

 private:
  mutable std::mutex refusals_mutex_;
  std::vector<SessionRefusal> refusals_;
};

struct Arrival {
  const char* source;
  // The cap that refuses it; nullopt: it is greeted.
  std::optional<Cap> refused_by;
};

struct CapCase {
  const char* name;
  std::size_t total;
  std::size_t per_address;
  std::vector<Arrival> arrivals;  // in this order, the first one greeted
};

void PrintTo(const CapCase& c, std::ostream* out) {
  *out << c.name;
}

class SessionCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(SessionCapTest, OverACapIsRefusedWithoutASessionUntilAPlaceFrees) {
  const CapCase& c = GetParam();
  CappedHandler handler;
  platform::TcpServer server(handler);
  platform::ListenOptions options;
  options.port = 0;
  options.address = "127.0.0.1";
  options.limits = std::make_shared<SessionLimits>(c.total, c.per_address);
  server.Start(options);

  std::vector<LoopbackClient> greeted;
  std::size_t refused = 0;
  for (const Arrival& arrival : c.arrivals) {
    LoopbackClient client = LoopbackClient::ConnectFrom(arrival.source, server.Port());
    if (!arrival.refused_by) {
      ASSERT_EQ(client.ReadLine(), RecordingHandler::kGreeting) << arrival.source;
      greeted.push_back(std::move(client));
      continue;
    }
    EXPECT_EQ(client.ReadUntilClosed(), handler.reply) << arrival.source;
    ASSERT_EQ(handler.Refusals().size(), ++refused);
    const SessionRefusal refusal = handler.Refusals().back();
    EXPECT_EQ(refusal.address, arrival.source);
    EXPECT_EQ(refusal.cap, *arrival.refused_by) << arrival.source;
    EXPECT_EQ(refusal.limit, *arrival.refused_by == Cap::kTotal ? c.total : c.per_address);
  }
  // Refused connections never became sessions.
  EXPECT_EQ(handler.Events().size(), greeted.size());

  // The first session ends; its place is given back with its thread, and a
  // connection like it is greeted again.
  greeted.front().Send("quit\r\n");
  EXPECT_EQ(greeted.front().ReadLine(), "bye\r\n");
  EXPECT_TRUE(greeted.front().WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return options.limits->Open() == greeted.size() - 1; }));
  LoopbackClient again = LoopbackClient::ConnectFrom(c.arrivals.front().source, server.Port());
  EXPECT_EQ(again.ReadLine(), RecordingHandler::kGreeting);
  StopOrAbort(server);
  EXPECT_EQ(options.limits->Open(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Caps, SessionCapTest,
    ::testing::Values(
        CapCase{"PerAddress",
                0,
                2,
                {{"127.0.0.1", {}},
                 {"127.0.0.1", {}},
                 {"127.0.0.1", Cap::kPerAddress},
                 {"127.0.0.2", {}},
                 {"127.0.0.1", Cap::kPerAddress}}},
        CapCase{"Total", 2, 0, {{"127.0.0.1", {}}, {"127.0.0.2", {}}, {"127.0.0.3", Cap::kTotal}}},
        // With both reached, the address's own cap is the one named.
        CapCase{"PerAddressNamedFirst",
                2,
                1,
                {{"127.0.0.1", {}},
                 {"127.0.0.1", Cap::kPerAddress},
                 {"127.0.0.2", {}},
                 {"127.0.0.2", Cap::kPerAddress},
                 {"127.0.0.3", Cap::kTotal}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply to a refused connection is sent only as far as the socket takes
// it at once: a client that reads nothing keeps no one else waiting.
TEST(SessionRefusalTest, ARefusedClientThatReadsNothingHoldsUpNoOne) {
  CappedHandler handler;
  handler.reply = std::string(32 << 20, 'x');
  platform::TcpServer server(handler);
  platform::ListenOptions options;
  options.port = 0;
  options.address = "127.0.0.1";
  options.limits = std::make_shared<SessionLimits>(0, 1);
  server.Start(options);

  LoopbackClient holder = LoopbackClient::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_EQ(holder.ReadLine(), RecordingHandler::kGreeting);
  LoopbackClient silent = LoopbackClient::ConnectFrom("127.0.0.1", server.Port());
  LoopbackClient other = LoopbackClient::ConnectFrom("127.0.0.2", server.Port());
  EXPECT_EQ(other.ReadLine(), RecordingHandler::kGreeting);
  EXPECT_EQ(handler.Refusals().size(), 1u);
  EXPECT_TRUE(silent.WaitClosed());
  StopOrAbort(server);
}

}  // namespace
}  // namespace qftp::test
