// The POSIX connection as a session sees it, over real loopback sockets.
#include "platform/net/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/tcp_server.h"
#include "recording_handler.h"
#include "support/loopback_client.h"

namespace qftp::test {
namespace {

using platform::ListenOptions;
using platform::TcpServer;
using Events = std::vector<std::string>;

// Gives each test its own running server and one client whose greeting is already read, so the
// first line a test reads is the reply to its own command.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ListenOptions options;
    // Port 0 lets the system pick a free port, so Port() is asked only after Start.
    options.port = 0;
    options.address = "127.0.0.1";
    server_.Start(options);
    client_.emplace(LoopbackClient::Connect(server_.Port()));
    ASSERT_EQ(client_->ReadLine(), RecordingHandler::kGreeting);
  }

  LoopbackClient& client() { return *client_; }

  // Declared before the server that refers to it, so it is destroyed after the server.
  RecordingHandler handler_;
  TcpServer server_{handler_};
  std::optional<LoopbackClient> client_;
};

TEST_F(ConnectionTest, EchoesEveryByteAcrossBufferBoundaries) {
  // Far longer than the read buffer, every byte value but the line end.
  std::string line;
  // Each pass adds 255 bytes, so 393 passes give 100,215. The line contains NUL and lone CR bytes,
  // which must not end it.
  while (line.size() < 100'000) {
    for (int b = 0; b < 256; ++b) {
      if (b != '\n') line.push_back(static_cast<char>(b));
    }
  }
  line += "\r\n";
  // The two short lines travel in the same send, so bytes read past the end of the long line must
  // be kept for the next reads.
  client().Send(line + "two\r\nthree\r\n");
  EXPECT_EQ(client().ReadExactly(line.size()), line);
  EXPECT_EQ(client().ReadLine(), "two\r\n");
  EXPECT_EQ(client().ReadLine(), "three\r\n");
}

TEST_F(ConnectionTest, WaitReadableTimesOutOrSeesBufferedBytes) {
  client().Send("peek\r\n");
  EXPECT_EQ(client().ReadLine(), "nothing\r\n");
  // Arriving together: the next line is already buffered when peek waits.
  client().Send("peek\r\nnext\r\n");
  EXPECT_EQ(client().ReadLine(), "ready\r\n");
  // The line is still echoed whole, so the wait took nothing from the buffer.
  EXPECT_EQ(client().ReadLine(), "next\r\n");
}

TEST_F(ConnectionTest, CloseFromAnotherThreadWakesABlockedRead) {
  // Waits for the session to get past connect, so that the close meets it inside execute.
  ASSERT_TRUE(handler_.WaitFor([](const auto& sessions) {
    return sessions.size() == 1 && sessions[0].back() == "execute";
  }));
  auto connection = handler_.ConnectionOf(0);
  ASSERT_NE(connection, nullptr);
  connection->Close();
  connection->Close();  // Idempotent.

  EXPECT_TRUE(client().WaitClosed());
  ASSERT_TRUE(handler_.WaitForEnded(1));
  // "closed" comes between execute and disconnect: the session sees the close within execute and
  // still goes through its normal ending.
  EXPECT_EQ(handler_.Events(),
            (std::vector<Events>{{"connect", "execute", "closed", "disconnect", "destroyed"}}));
}

TEST_F(ConnectionTest, SleepUnlessStoppedRunsItsTimeOrEndsAtStop) {
  client().Send("nap\r\n");
  EXPECT_EQ(client().ReadLine(), "rested\r\n");
  client().Send("sleep\r\n");
  // This reply shows that the session has reached its sleep command before the stop is requested.
  EXPECT_EQ(client().ReadLine(), "sleeping\r\n");

  StopOrAbort(server_);
  EXPECT_EQ(handler_.Count("woken"), 1u);
  // Checked without waiting, so the session must have ended by the time the stop returns.
  EXPECT_EQ(handler_.Count("disconnect"), 1u);
  EXPECT_TRUE(client().WaitClosed());
}

TEST_F(ConnectionTest, ReportsBothEndsOfTheConnection) {
  client().Send("whoami\r\n");
  // The reply is from the server's side: the peer's address and port come first, then its own.
  EXPECT_EQ(client().ReadLine(), "127.0.0.1 " + std::to_string(client().LocalPort()) +
                                     " 127.0.0.1 " + std::to_string(server_.Port()) + " ipv4\r\n");
}

}  // namespace
}  // namespace qftp::test
