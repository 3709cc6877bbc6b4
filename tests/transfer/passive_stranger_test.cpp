// Connections to a passive port from another host than the client's: each
// is closed at once and the wait goes on for the client, so that a host
// polling the port range cannot break the transfers it races; only a wait
// that sees strangers alone until its bound ends in the 504 refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/data_connection.h"
#include "support/data_client.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStranger = "127.0.0.2";

// The engine with its refusals recorded, and the accept bound `accept`.
class StrangerServer {
 public:
  explicit StrangerServer(std::chrono::milliseconds accept = platform::kDataAcceptTimeout)
      : server_([this, accept](TFTPServer& s) {
          s.DataConnectorFactory = [accept](platform::Connection& control) {
            return platform::MakeHostDataConnector(control, {.accept = accept});
          };
          s.OnDataPortStrangerRefused = [this](TFTPServerContext&, const std::string& address) {
            const std::lock_guard lock(mutex_);
            refused_.push_back(address);
          };
        }) {
    server_.PutFile("/a.bin", kServed);
  }

  TransferServer& Server() { return server_; }
  std::vector<std::string> Refused() {
    const std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> refused_;  // Guarded by mutex_.
  TransferServer server_;
};

// The stranger gets to the port first, every time; the client's transfer
// must still complete every time. On even rounds the client connects only
// once the stranger has seen its connection closed, which shows that the
// close does not wait for the client; on odd ones it follows at once.
TEST(PassiveStrangerTest, StrangerFirstIsClosedAndTheClientsTransferCompletes) {
  StrangerServer stranger_server;
  TransferServer& server = stranger_server.Server();
  LoopbackClient client = server.Login();
  constexpr int kRounds = 100;
  int completed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t port = PassivePortOf(Exchange(client, "PASV"));
    LoopbackClient stranger = LoopbackClient::ConnectFrom(kStranger, port);
    ASSERT_EQ(Exchange(client, "RETR a.bin"), kOpening);
    if (round % 2 == 0) {
      ASSERT_TRUE(stranger.WaitClosed());
    }
    LoopbackClient data = LoopbackClient::Connect(port);
    const std::string received = data.ReadUntilClosed();
    const std::string reply = ReadReply(client);
    EXPECT_EQ(stranger.ReadUntilClosed(), "");
    if (received == kServed && reply == kClosing) ++completed;
  }
  EXPECT_EQ(completed, kRounds);
  EXPECT_EQ(stranger_server.Refused(), std::vector<std::string>(kRounds, kStranger));
}

// Strangers alone until the bound passes: the transfer is refused with 504,
// and the refusal holds for the next transfer.
TEST(PassiveStrangerTest, StrangersAloneUntilTheBoundAreRefusedWith504) {
  StrangerServer stranger_server(200ms);
  TransferServer& server = stranger_server.Server();
  LoopbackClient client = server.Login();
  const std::uint16_t port = PassivePortOf(Exchange(client, "PASV"));
  LoopbackClient first = LoopbackClient::ConnectFrom(kStranger, port);
  LoopbackClient second = LoopbackClient::ConnectFrom(kStranger, port);
  EXPECT_EQ(Exchange(client, "RETR a.bin"), kOpening);
  EXPECT_EQ(first.ReadUntilClosed(), "");
  EXPECT_EQ(second.ReadUntilClosed(), "");
  EXPECT_EQ(ReadReply(client),
            "504 Data port can only be used by the same IP address used by the control "
            "connection.\r\n");
  EXPECT_EQ(stranger_server.Refused(), std::vector<std::string>(2, kStranger));
  EXPECT_EQ(Exchange(client, "RETR a.bin"), "425 Can't open data connection.\r\n");
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

// With no connection at all, the bound ends the transfer as an accept that
// timed out: 426, and the session ends.
TEST(PassiveStrangerTest, NoConnectionUntilTheBoundIsATimedOutAccept) {
  StrangerServer stranger_server(200ms);
  LoopbackClient client = stranger_server.Server().Login();
  Exchange(client, "PASV");
  EXPECT_EQ(Exchange(client, "RETR a.bin"), kOpening);
  EXPECT_EQ(ReadReply(client), "426 Data connection closed abnormally.\r\n");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(stranger_server.Refused().empty());
}

}  // namespace
}  // namespace qftp::test
