// The server's life cycle over real loopback sockets: the order of the
// session calls, refusal, stopping with many clients, binding.
#include "platform/net/tcp_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_handler.h"
#include "support/loopback_client.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using platform::BindError;
using platform::ListenOptions;
using platform::TcpServer;
using Events = std::vector<std::string>;

// The same text is expected for a port in use and for an unusable address; host_reason() tells
// them apart.
constexpr char kBindFailure[] = "Could not bind socket. Address and port are already in use.";

// One way for a session to end: what the client sends, what it gets back, which side closes, and
// the exact events the handler must have recorded by then.
struct SessionEndCase {
  const char* name;
  std::string send;
  std::string reply;  // Expected before the end.
  bool client_closes;
  Events events;
};

void PrintTo(const SessionEndCase& c, std::ostream* out) {
  *out << c.name;
}

class SessionEndTest : public ::testing::TestWithParam<SessionEndCase> {};

// Waits for "destroyed" before comparing, since that is the last event a session notes and the
// list is complete from then on.
TEST_P(SessionEndTest, CallsArriveInOrderOnTheSessionThread) {
  const SessionEndCase& c = GetParam();
  RecordingHandler handler;
  TcpServer server(handler);
  server.Start(Loopback());

  auto client = LoopbackClient::Connect(server.Port());
  EXPECT_EQ(client.ReadLine(), RecordingHandler::kGreeting);
  client.Send(c.send);
  EXPECT_EQ(client.ReadExactly(c.reply.size()), c.reply);
  if (c.client_closes) {
    client.Close();
  } else {
    EXPECT_TRUE(client.WaitClosed());
  }

  ASSERT_TRUE(handler.WaitForEnded(1));
  EXPECT_EQ(handler.Events(), std::vector<Events>{c.events});
  EXPECT_TRUE(handler.ThreadsAsExpected());
  // Polled, because "destroyed" is noted from within the session's destructor and the server may
  // not have finished its own count yet.
  EXPECT_TRUE(WaitUntil([&] { return server.SessionCount() == 0; }));
}

// "closed" appears only where a read or a flooding write failed, so ExecuteThrows has none. In
// ServerCloses, Execute returns true after closing, so it is called once more; that read throws,
// which gives the second "execute" and then "closed".
INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEndTest,
    ::testing::Values(SessionEndCase{"ExecuteReturnsFalse",
                                     "abc\r\nquit\r\n",
                                     "abc\r\nbye\r\n",
                                     false,
                                     {"connect", "execute", "execute", "disconnect", "destroyed"}},
                      SessionEndCase{"ExecuteThrows",
                                     "throw\r\n",
                                     "",
                                     false,
                                     {"connect", "execute", "disconnect", "destroyed"}},
                      SessionEndCase{"ServerCloses",
                                     "close\r\n",
                                     "",
                                     false,
                                     {"connect", "execute", "not connected", "execute", "closed",
                                      "disconnect", "destroyed"}},
                      SessionEndCase{"PeerClosesMidLine",
                                     "half a li",
                                     "",
                                     true,
                                     {"connect", "execute", "closed", "disconnect", "destroyed"}},
                      SessionEndCase{
                          "PeerClosesBetweenLines",
                          "one\r\n",
                          "one\r\n",
                          true,
                          {"connect", "execute", "execute", "closed", "disconnect", "destroyed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Connect notes itself and throws before writing the greeting, so the client sees nothing but the
// close. Execute must not run, yet Disconnect must.
TEST(TcpServerTest, DisconnectFollowsAThrowingConnect) {
  RecordingHandler handler;
  handler.connect_throws = true;
  TcpServer server(handler);
  server.Start(Loopback());

  auto client = LoopbackClient::Connect(server.Port());
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(handler.WaitForEnded(1));
  EXPECT_EQ(handler.Events(), (std::vector<Events>{{"connect", "disconnect", "destroyed"}}));
}

// The handler adds a record only for accepted connections, so an empty event list shows that no
// session was made.
TEST(TcpServerTest, RefusedConnectionIsClosedWithoutSession) {
  RecordingHandler handler;
  handler.refuse = true;
  TcpServer server(handler);
  server.Start(Loopback());

  auto client = LoopbackClient::Connect(server.Port());
  EXPECT_EQ(client.ReadLine(), "421 refused\r\n");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(handler.Events().empty());
  EXPECT_EQ(server.SessionCount(), 0u);
}

// Every kind of session a stop can meet: idle after the greeting, mid-line,
// idle between lines, asleep, and blocked writing to a client that never
// reads.
TEST(TcpServerTest, StopEndsEverySessionAndEachDisconnectRuns) {
  // The remainder of i by 5 picks the state, 40 clients each. Of the 40 in case 4 only i = 4, 54,
  // 104 and 154 flood; the other 36 stay idle like case 0.
  constexpr std::size_t kClients = 200;
  RecordingHandler handler;
  TcpServer server(handler);
  server.Start(Loopback());

  std::vector<LoopbackClient> clients;
  std::size_t sleepers = 0;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(LoopbackClient::Connect(server.Port()));
    LoopbackClient& client = clients.back();
    ASSERT_EQ(client.ReadLine(), RecordingHandler::kGreeting);
    switch (i % 5) {
      case 1:
        client.Send("mid-li");
        break;
      case 2:
        client.Send("line\r\n");
        ASSERT_EQ(client.ReadLine(), "line\r\n");
        break;
      case 3:
        client.Send("sleep\r\n");
        // Reading the reply makes sure the command reached Execute before the stop. Without it a
        // session could end before reading the line, and the "woken" count below would fall short.
        ASSERT_EQ(client.ReadLine(), "sleeping\r\n");
        ++sleepers;
        break;
      case 4:
        if (i % 50 == 4) client.Send("flood\r\n");
        break;
      default:
        break;
    }
  }
  // Each greeting has been read by now, so every client has a session and the count needs no
  // polling.
  EXPECT_EQ(server.SessionCount(), kClients);

  StopOrAbort(server);

  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.SessionCount(), 0u);
  EXPECT_EQ(handler.Count("connect"), kClients);
  EXPECT_EQ(handler.Count("disconnect"), kClients);
  EXPECT_EQ(handler.Count("destroyed"), kClients);
  // Each sleeper asked for an hour, so "woken" shows that the stop cut the sleep short.
  EXPECT_EQ(handler.Count("woken"), sleepers);
  for (const Events& events : handler.Events()) {
    // The shortest possible list is connect, disconnect, destroyed. The assertion also protects
    // the size() - 2 index below from wrapping around.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "connect");
    EXPECT_EQ(events[events.size() - 2], "disconnect");
  }
  for (LoopbackClient& client : clients) EXPECT_TRUE(client.WaitClosed());
  EXPECT_THROW(LoopbackClient::Connect(server.Port()), std::runtime_error);
}

// The handler is declared outside the block so that it outlives the server and can be checked
// after the destructor has run.
TEST(TcpServerTest, StopIsIdempotentAndTheServerStartsAgain) {
  RecordingHandler handler;
  {
    TcpServer server(handler);
    server.Stop();  // Never started: nothing to do.
    server.Start(Loopback());
    EXPECT_TRUE(server.Active());
    // A second Start on a running server throws.
    EXPECT_THROW(server.Start(Loopback()), std::logic_error);
    server.Stop();
    server.Stop();
    EXPECT_FALSE(server.Active());

    server.Start(Loopback());
    auto client = LoopbackClient::Connect(server.Port());
    EXPECT_EQ(client.ReadLine(), RecordingHandler::kGreeting);
    client.Send("nap\r\n");
    // A stop request left over from the earlier run would cut the nap short and answer "stopped".
    EXPECT_EQ(client.ReadLine(), "rested\r\n");
    // The destructor stops the server with this session still open.
  }
  // Read without waiting: the server's destructor must not return before the open session has been
  // disconnected and destroyed.
  EXPECT_EQ(handler.Count("disconnect"), 1u);
  EXPECT_EQ(handler.Count("destroyed"), 1u);
}

struct AddressClashCase {
  const char* name;
  std::string first;   // Address of the server holding the port.
  std::string second;  // Address of the one that must fail.
};

void PrintTo(const AddressClashCase& c, std::ostream* out) {
  *out << c.name;
}

class BindConflictTest : public ::testing::TestWithParam<AddressClashCase> {};

// The first server takes any free port, and the second then asks for that very port. The failed
// Start must leave the second server inactive and the first one running.
TEST_P(BindConflictTest, SecondServerOnAPortFails) {
  RecordingHandler handler;
  TcpServer holder(handler);
  ListenOptions options;
  options.port = 0;
  options.address = GetParam().first;
  holder.Start(options);

  TcpServer second(handler);
  options.port = holder.Port();
  options.address = GetParam().second;
  try {
    second.Start(options);
    FAIL() << "bound port " << options.port << " twice";
  } catch (const BindError& error) {
    // The message is fixed; the system's own error text is found in host_reason().
    EXPECT_STREQ(error.what(), kBindFailure);
    EXPECT_EQ(error.host_reason(), std::strerror(EADDRINUSE));
  }
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(holder.Active());
}

// The overlap between one address and all addresses is tried in both orders, since either may be
// bound first.
INSTANTIATE_TEST_SUITE_P(Addresses, BindConflictTest,
                         ::testing::Values(AddressClashCase{"SameLiteral", "127.0.0.1",
                                                            "127.0.0.1"},
                                           AddressClashCase{"AllAddresses", "", ""},
                                           AddressClashCase{"LiteralUnderAll", "", "127.0.0.1"},
                                           AddressClashCase{"AllOverLiteral", "127.0.0.1", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Port 0 rules out a clash, so only the address can fail here. A host name is not looked up, and
// the reason must name the rejected text.
TEST(TcpServerTest, NonNumericAddressIsABindError) {
  RecordingHandler handler;
  TcpServer server(handler);
  ListenOptions options = Loopback();
  options.address = "localhost";
  try {
    server.Start(options);
    FAIL() << "bound a host name";
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), kBindFailure);
    EXPECT_NE(error.host_reason().find("localhost"), std::string::npos);
  }
  EXPECT_FALSE(server.Active());
}

// The address is left at its default, and one server must then answer on both loopbacks. In the
// reply to "whoami" the peer port is the client's own local port, and the local port is the
// server's.
TEST(TcpServerTest, AllAddressesServeIPv4AndIPv6) {
  RecordingHandler handler;
  TcpServer server(handler);
  ListenOptions options;
  options.port = 0;
  server.Start(options);
  ASSERT_NE(server.Port(), 0);
  const std::string port = std::to_string(server.Port());

  auto v4 = LoopbackClient::Connect(server.Port(), "127.0.0.1");
  EXPECT_EQ(v4.ReadLine(), RecordingHandler::kGreeting);
  v4.Send("whoami\r\n");
  // An IPv4 client must show up in plain IPv4 form, not as an IPv4-mapped IPv6 address.
  EXPECT_EQ(v4.ReadLine(),
            "127.0.0.1 " + std::to_string(v4.LocalPort()) + " 127.0.0.1 " + port + " ipv4\r\n");

  // Optional, so that the client can be made inside the try block and used after it. Where the
  // machine has no IPv6 loopback the rest is skipped, with the IPv4 half already checked.
  std::optional<LoopbackClient> v6;
  try {
    v6.emplace(LoopbackClient::Connect(server.Port(), "::1"));
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  EXPECT_EQ(v6->ReadLine(), RecordingHandler::kGreeting);
  v6->Send("whoami\r\n");
  EXPECT_EQ(v6->ReadLine(),
            "::1 " + std::to_string(v6->LocalPort()) + " ::1 " + port + " ipv6\r\n");
}

}  // namespace
}  // namespace qftp::test
