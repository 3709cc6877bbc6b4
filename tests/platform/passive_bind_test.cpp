// Where a passive listener binds: the bind rule, port reuse and collisions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control_pair.h"
#include "platform/net/data_connection.h"
#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"
#include "support/loopback_listener.h"

namespace qftp::test {
namespace {

using platform::DataConnectionError;
using platform::PassivePorts;

constexpr const char* kInUse = "Could not bind socket. Address and port are already in use.";

// Three consecutive ports below the host's ephemeral range, held until
// released, so that a test decides which of them are taken.
class PortRun {
 public:
  static constexpr int kLength = 3;

  PortRun() {
    // Spread parallel test programs apart; walk on past ports in use.
    for (int base = 20000 + static_cast<int>(::getpid() % 800) * 10; base < 32000; base += 7) {
      held_.clear();
      for (int i = 0; i < kLength; ++i) {
        int error = 0;
        platform::UniqueFd socket = platform::TryListen(
            *platform::SocketAddress::FromNumeric(kHost, static_cast<std::uint16_t>(base + i)), 1,
            error);
        if (!socket.valid()) break;
        held_.push_back(std::move(socket));
      }
      if (static_cast<int>(held_.size()) == kLength) {
        base_ = base;
        return;
      }
    }
    ADD_FAILURE() << "no three consecutive free ports";
  }

  std::uint16_t Port(int offset) const { return static_cast<std::uint16_t>(base_ + offset); }
  // Frees every port of the run except those in `kept`.
  void KeepOnly(const std::set<int>& kept) {
    for (int i = 0; i < kLength; ++i) {
      if (!kept.contains(i)) held_[i].Close();
    }
  }

 private:
  int base_ = 0;
  std::vector<platform::UniqueFd> held_;
};

struct BindCase {
  const char* name;
  int port;       // offset into the run, -1 for port 0
  int range_min;  // offsets, -1 for 0
  int range_max;
  std::set<int> occupied;
  std::set<int> bound;  // offsets one of which is bound; empty: some port outside the run
  std::string error;    // with {min} and {max} standing for the range ends
};

class BindRuleTest : public ::testing::TestWithParam<BindCase> {};

std::string Expand(std::string text, int min, int max) {
  for (auto [key, value] : {std::pair{"{min}", min}, std::pair{"{max}", max}}) {
    if (const auto at = text.find(key); at != std::string::npos) {
      text.replace(at, std::string(key).size(), std::to_string(value));
    }
  }
  return text;
}

TEST_P(BindRuleTest, BindsOrRefusesAsTheRuleSays) {
  const BindCase& c = GetParam();
  PortRun run;
  run.KeepOnly(c.occupied);
  auto at = [&](int offset) { return offset < 0 ? std::uint16_t{0} : run.Port(offset); };
  const PassivePorts ports{at(c.port), at(c.range_min), at(c.range_max)};

  ControlPair control = ControlPair::Make();
  auto connector = platform::MakeHostDataConnector(*control.server);
  if (!c.error.empty()) {
    try {
      connector->Listen(kHost, ports);
      FAIL() << "bound";
    } catch (const DataConnectionError& error) {
      EXPECT_EQ(error.what(), Expand(c.error, ports.range_min, ports.range_max));
    }
    return;
  }
  auto listener = connector->Listen(kHost, ports);
  EXPECT_EQ(listener->LocalAddress(), kHost);
  if (c.bound.empty()) {
    EXPECT_NE(listener->LocalPort(), 0);
    return;
  }
  std::set<std::uint16_t> allowed;
  for (int offset : c.bound) allowed.insert(run.Port(offset));
  EXPECT_TRUE(allowed.contains(listener->LocalPort())) << listener->LocalPort();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BindRuleTest,
    ::testing::Values(
        BindCase{"GivenPortWinsOverRange", 1, 0, 2, {}, {1}, ""},
        BindCase{"GivenPortTaken", 1, -1, -1, {1}, {}, kInUse},
        BindCase{"GivenPortTakenNoRangeFallback", 1, 0, 2, {1}, {}, kInUse},
        BindCase{"RangeBindsAnyOfItsPorts", -1, 0, 2, {}, {0, 1, 2}, ""},
        BindCase{"RangeGoesRoundToTheLowEnd", -1, 0, 2, {2, 1}, {0}, ""},
        BindCase{"RangeGoesRoundToTheHighEnd", -1, 0, 2, {0, 1}, {2}, ""},
        BindCase{"RangeSkipsATakenPort", -1, 0, 2, {1}, {0, 2}, ""},
        BindCase{"RangeExhausted",
                 -1,
                 0,
                 2,
                 {0, 1, 2},
                 {},
                 "Can not bind in port range ({min} - {max})"},
        BindCase{"RangeHighBelowLow", -1, 2, 0, {}, {}, "Invalid Port Range ({min} - {max})"},
        BindCase{"RangeWithZeroEndBindsOnce", -1, 0, -1, {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The search starts at a random port of the range: over many set-ups every
// port comes first some time (all three missed less than once in 10^9 runs).
TEST(PassiveBindTest, RangeStartsAtARandomPort) {
  PortRun run;
  run.KeepOnly({});
  ControlPair control = ControlPair::Make();
  auto connector = platform::MakeHostDataConnector(*control.server);
  std::set<std::uint16_t> bound;
  for (int i = 0; i < 60; ++i) {
    // Each listener is closed before the next binds, so every port is free.
    bound.insert(connector->Listen(kHost, {0, run.Port(0), run.Port(2)})->LocalPort());
  }
  EXPECT_EQ(bound, (std::set<std::uint16_t>{run.Port(0), run.Port(1), run.Port(2)}));
}

TEST(PassiveBindTest, SecondListenerOnTheSamePortCollidesUntilTheFirstCloses) {
  ControlPair control = ControlPair::Make();
  auto connector = platform::MakeHostDataConnector(*control.server);
  auto first = connector->Listen(kHost, {});
  const PassivePorts same{first->LocalPort()};
  try {
    connector->Listen(kHost, same);
    FAIL() << "two listeners on one port";
  } catch (const DataConnectionError& error) {
    EXPECT_STREQ(error.what(), kInUse);
  }
  first->Close();
  first->Close();  // Idempotent.
  EXPECT_EQ(connector->Listen(kHost, same)->LocalPort(), same.port);
}

// Ends `data` from our side first, so that our end of its port goes
// through TIME_WAIT.
void CloseOursFirst(std::unique_ptr<platform::DataConnection> data, LoopbackClient& client) {
  ASSERT_EQ(data->Send("done").bytes, 4u);
  data->Close();
  EXPECT_EQ(client.ReadUntilClosed(), "done");
  client.Close();
}

TEST(PassiveBindTest, RebindsAtOnceWhileTheLastConnectionIsClosing) {
  ControlPair control = ControlPair::Make();
  auto connector = platform::MakeHostDataConnector(*control.server);
  auto listener = connector->Listen(kHost, {});
  const PassivePorts same{listener->LocalPort()};

  LoopbackClient client = LoopbackClient::Connect(same.port);
  auto data = listener->Accept(platform::kDataAcceptTimeout).connection;
  ASSERT_NE(data, nullptr);
  listener->Close();
  CloseOursFirst(std::move(data), client);

  EXPECT_EQ(connector->Listen(kHost, same)->LocalPort(), same.port);
}

// Whether a socket that allows its port's reuse can bind `port` beside
// every socket holding it now: those must all allow it too.
bool OpenToReuse(std::uint16_t port) {
  platform::UniqueSocket probe = platform::OpenSocket(AF_INET, SOCK_STREAM);
  const auto address = platform::SocketAddress::FromNumeric(kHost, port);
  return probe.valid() && platform::SetSocketFlag(probe.get(), SOL_SOCKET, SO_REUSEADDR, 1) &&
         ::bind(probe.get(), address->get(), address->size()) == 0;
}

// An active data connection gets its port from the host's outgoing range,
// where a fixed passive port may lie; the port it leaves closing must not
// keep the next PASV from binding.
TEST(PassiveBindTest, RebindsAtOnceThePortAnActiveConnectionLeftClosing) {
  ControlPair control = ControlPair::Make();
  auto connector = platform::MakeHostDataConnector(*control.server);
  LoopbackListener peer = LoopbackListener::Listen();
  // The host gives an outgoing connection a port that its connections to
  // other peers, of any program, may hold as well; one of them that never
  // allowed reuse (a test client in TIME_WAIT) keeps the port taken whatever
  // ours does. So the connection is made again until every holder of its
  // port allows reuse; should that never happen (as when ours does not),
  // the last one is tried anyway.
  std::unique_ptr<platform::DataConnection> data;
  std::optional<LoopbackClient> client;
  for (int attempt = 0; attempt < 50; ++attempt) {
    data = connector->Connect(kHost, peer.Port(), std::chrono::seconds(5));
    client.emplace(peer.Accept());
    if (OpenToReuse(client->PeerPort())) break;
  }
  const PassivePorts same{client->PeerPort()};
  CloseOursFirst(std::move(data), *client);

  EXPECT_EQ(connector->Listen(kHost, same)->LocalPort(), same.port);
}

}  // namespace
}  // namespace qftp::test
