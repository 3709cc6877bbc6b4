// The fault-injecting connector engine tests use: each fault as the engine
// will meet it, and the record of what was asked.
#include "support/fake_data_connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "control_pair.h"
#include "data_error.h"
#include "support/loopback_listener.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using platform::MoveStatus;

// The plan is shared between the test and the connector it configures, so a fault switched on
// mid-test reaches a connector that already exists, and the calls the connector records can be
// read back.
class FakeDataConnectorTest : public ::testing::Test {
 protected:
  ControlPair control_ = ControlPair::Make();
  std::shared_ptr<FakeDataPlan> plan_ = std::make_shared<FakeDataPlan>();
  // Declared last on purpose: members are initialised in order, and this one uses both plan_ and
  // control_.server.
  std::unique_ptr<platform::DataConnector> connector_ =
      FakeDataConnectorFactory(plan_)(*control_.server);
};

TEST_F(FakeDataConnectorTest, RecordsWhatWasAskedAndPassesThroughWithoutFaults) {
  // The 9 only has to come back in the record below; the client connects to whatever port
  // LocalPort() reports.
  auto listener = connector_->Listen(kHost, {0, 0, 9});
  LoopbackClient passive_client = LoopbackClient::Connect(listener->LocalPort());
  auto passive = listener->Accept(5s).connection;
  ASSERT_NE(passive, nullptr);
  passive_client.Send("up");
  char buffer[8];
  EXPECT_EQ(passive->Receive(buffer).bytes, 2u);

  LoopbackListener peer = LoopbackListener::Listen();
  auto active = connector_->Connect(kHost, peer.Port(), 5s);
  LoopbackClient active_client = peer.Accept();
  EXPECT_EQ(active->Send("down").bytes, 4u);
  // Closing comes first because the client reads until the end of the stream.
  active->Close();
  EXPECT_EQ(active_client.ReadUntilClosed(), "down");

  ASSERT_EQ(plan_->Listens().size(), 1u);
  EXPECT_EQ(plan_->Listens()[0].address, kHost);
  EXPECT_EQ(plan_->Listens()[0].ports.range_min, 0);
  EXPECT_EQ(plan_->Listens()[0].ports.range_max, 9);
  ASSERT_EQ(plan_->Connects().size(), 1u);
  EXPECT_EQ(plan_->Connects()[0].address, kHost);
  EXPECT_EQ(plan_->Connects()[0].port, peer.Port());
}

TEST_F(FakeDataConnectorTest, InjectsRefusalsAndTimeOutsWithTheHostsTexts) {
  plan_->RefuseBind();
  EXPECT_EQ(ErrorOf([&] { connector_->Listen(kHost, {}); }),
            "Could not bind socket. Address and port are already in use.");
  // Switched off again so that the Listen below can succeed.
  plan_->RefuseBind(false);

  plan_->TimeOutAccept();
  auto listener = connector_->Listen(kHost, {});
  EXPECT_NE(listener->LocalPort(), 0);
  // ErrorOf catches DataConnectionError alone, so this line also shows that the time-out can be
  // caught as one; the next line pins the narrower type.
  EXPECT_EQ(ErrorOf([&] { listener->Accept(60s); }), "Accept timed out.");
  EXPECT_THROW(listener->Accept(60s), platform::AcceptTimedOut);

  plan_->RefuseConnect();
  LoopbackListener peer = LoopbackListener::Listen();
  EXPECT_EQ(ErrorOf([&] { connector_->Connect(kHost, peer.Port(), 5s); }), "Connection refused");
  // A refused attempt is still recorded.
  EXPECT_EQ(plan_->Connects().size(), 1u);
}

TEST_F(FakeDataConnectorTest, FailsMidStreamAfterTheAllowance) {
  // With an allowance of 5, "abc" uses 3 and "defgh" is cut to the 2 left, reported as an ordinary
  // short move. The third send finds nothing left and throws.
  plan_->FailAfterBytes(5);
  LoopbackListener peer = LoopbackListener::Listen();
  auto data = connector_->Connect(kHost, peer.Port(), 5s);
  LoopbackClient client = peer.Accept();

  EXPECT_EQ(data->Send("abc").bytes, 3u);
  const auto second = data->Send("defgh");
  EXPECT_EQ(second.status, MoveStatus::kMoved);
  EXPECT_EQ(second.bytes, 2u);
  EXPECT_TRUE(data->Connected());  // The failure shows on the next move.
  EXPECT_EQ(ErrorOf([&] { data->Send("fgh"); }), "Connection reset by peer");
  EXPECT_EQ(client.ReadUntilClosed(), "abcde");
}

}  // namespace
}  // namespace qftp::test
