// The engine's edges towards many or stubborn clients: the connection limit
// and a stop while a session waits out its refused-password delay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "control/ftp_server.h"
#include "support/loopback_client.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

class ServerLimitsTest : public ::testing::Test {
 protected:
  ServerLimitsTest() {
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    server_.Greeting.SetCodeAndText(220, "Ready.");
  }
  ~ServerLimitsTest() override { server_.SetActive(false); }

  LoopbackClient Greeted() {
    auto client = LoopbackClient::Connect(server_.BoundPort());
    EXPECT_EQ(client.ReadLine(), "220 Ready.\r\n");
    return client;
  }

  TFTPServer server_{RegisterFtpCommands};
};

TEST_F(ServerLimitsTest, ClientOverTheLimitReadsTheConfiguredReplyAndOthersGoOn) {
  server_.MaxConnections = 2;
  server_.MaxConnectionReply.SetCodeAndText(300, "Too many connections. Try again later.");
  server_.SetActive(true);

  auto first = Greeted();
  auto second = Greeted();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto refused = LoopbackClient::Connect(server_.BoundPort());
    EXPECT_EQ(refused.ReadUntilClosed(), "300 Too many connections. Try again later.\r\n");
  }
  for (LoopbackClient* client : {&first, &second}) {
    client->Send("NOOP\r\n");
    EXPECT_EQ(client->ReadLine(), "200 NOOP Command successful.\r\n");
  }
  // A place freed is a place offered again.
  first.Send("QUIT\r\n");
  EXPECT_EQ(first.ReadLine(), "221 Goodbye.\r\n");
  EXPECT_TRUE(first.WaitClosed());
  // The closed session may still be winding down: retry until it is gone.
  std::string greeting;
  WaitUntil(
      [&] {
        greeting = LoopbackClient::Connect(server_.BoundPort()).ReadLine();
        return greeting == "220 Ready.\r\n";
      },
      std::chrono::seconds(5), std::chrono::milliseconds(5));
  EXPECT_EQ(greeting, "220 Ready.\r\n");
}

TEST_F(ServerLimitsTest, StopEndsTheDelayAfterARefusedAnonymousPassword) {
  server_.AllowAnonymousLogin = true;
  server_.AnonymousPassStrictCheck = true;
  ASSERT_GE(server_.FTPSecurityOptions.InvalidPassDelay, 3000);
  server_.SetActive(true);

  auto client = Greeted();
  client.Send("USER anonymous\r\n");
  EXPECT_EQ(client.ReadLine().substr(0, 4), "331 ");
  // No "@" or ".": refused after the delay.
  client.Send("PASS nobody\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto start = std::chrono::steady_clock::now();
  server_.SetActive(false);
  // A stop that waited out the delay would take the better part of 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
}  // namespace qftp::test
