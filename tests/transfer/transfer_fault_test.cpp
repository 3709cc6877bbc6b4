// Transfers when the host fails them: a refused bind, an accept that times
// out, a refused active connection, and data connections that break in the
// middle. Each failure takes its own path: a reply and the session goes on,
// or the 426 reply and the session ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_data_connector.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

class TransferFaultTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeDataPlan> plan_ = std::make_shared<FakeDataPlan>();
  TransferServer server_{[plan = plan_](TFTPServer& s) {
    s.DataConnectorFactory = FakeDataConnectorFactory(plan);
    s.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput&,
                           const std::string&, const std::string&) {};
  }};
};

TEST_F(TransferFaultTest, RefusedBindAnswersWithTheBindErrorAndTheSessionGoesOn) {
  plan_->RefuseBind();
  LoopbackClient client = server_.Login();
  EXPECT_EQ(Exchange(client, "PASV"),
            "500 Could not bind socket. Address and port are already in use.\r\n");
  EXPECT_EQ(Exchange(client, "EPSV"),
            "501 Could not bind socket. Address and port are already in use.\r\n");
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

// A passive set-up whose bind failed cannot carry a transfer: the client
// hears 425 before anything is stored or listed.
TEST_F(TransferFaultTest, TransfersAfterAFailedPassiveBindAreRefusedBeforeTheyStart) {
  server_.PutFile("/a.txt", "abc");
  plan_->RefuseBind();
  LoopbackClient client = server_.Login();
  for (const char* line : {"STOR b.txt", "APPE a.txt", "RETR a.txt", "LIST", "NLST", "MLSD"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Exchange(client, "PASV"),
              "500 Could not bind socket. Address and port are already in use.\r\n");
    EXPECT_EQ(Exchange(client, line), "425 Can't open data connection.\r\n");
  }
  EXPECT_TRUE(server_.StoredPaths().empty());
}

TEST_F(TransferFaultTest, FailureToOpenTheDataConnectionEndsTheSessionAfter426) {
  server_.PutFile("/a.txt", "abc");
  struct Case {
    const char* name;
    std::function<void(FakeDataPlan&)> fault;
    bool passive;
  };
  const Case cases[] = {
      {"accept timed out", [](FakeDataPlan& p) { p.TimeOutAccept(); }, true},
      {"connect refused", [](FakeDataPlan& p) { p.RefuseConnect(); }, false},
  };
  for (const Case& c : cases) {
    c.fault(*plan_);
    LoopbackClient client = server_.Login();
    if (c.passive) {
      EXPECT_EQ(Exchange(client, "PASV").substr(0, 4), "227 ") << c.name;
    } else {
      EXPECT_EQ(Exchange(client, "PORT 127,0,0,1,200,1"), "200 PORT Command successful.\r\n");
    }
    EXPECT_EQ(Exchange(client, "RETR a.txt"), kOpening) << c.name;
    EXPECT_EQ(ReadReply(client), kAbnormal) << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
    plan_->TimeOutAccept(false);
    plan_->RefuseConnect(false);
  }
  ASSERT_EQ(plan_->Connects().size(), 1u);
  EXPECT_EQ(plan_->Connects()[0].address, "127.0.0.1");
  EXPECT_EQ(plan_->Connects()[0].port, 200 * 256 + 1);
}

TEST_F(TransferFaultTest, DataConnectionBreakingMidStreamFailsOnlyThatTransfer) {
  const std::string payload(300 * 1024, 'd');
  server_.PutFile("/big.txt", payload);
  plan_->FailAfterBytes(150 * 1024);
  LoopbackClient client = server_.Login();

  LoopbackClient download = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR big.txt"), kOpening);
  EXPECT_LT(download.ReadUntilClosed().size(), payload.size());
  EXPECT_EQ(ReadReply(client), kAbnormal);

  LoopbackClient upload = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR up.txt"), kOpening);
  upload.Send(payload);
  upload.Close();
  EXPECT_EQ(ReadReply(client), kAbnormal);
  // What arrived stays; the owner never hears of a completed upload.
  EXPECT_EQ(server_.FileAt("/up.txt"), payload.substr(0, 150 * 1024));
  EXPECT_FALSE(server_.Completed("/up.txt", std::chrono::milliseconds(0)));
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

}  // namespace
}  // namespace qftp::test
