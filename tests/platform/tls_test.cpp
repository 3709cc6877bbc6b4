// TLS sessions over real loopback sockets against OpenSSL clients: handshakes
// and bytes both ways, the ends of a session, bounded waits, and data sessions
// bound to the control sessions of their client.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_connection.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_stream.h"
#include "support/byte_pattern.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using platform::Deadline;
using platform::StopSignal;
using platform::TlsOutcome;
using platform::TlsResult;
using platform::TlsServerContext;
using platform::TlsStream;
using platform::TrackedSocket;

constexpr auto kBound = 10s;  // any wait that should end at once

// A server with a fresh self-signed certificate, listening on loopback; each
// accepted connection is tracked on the test's stop signal.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made =
        platform::MakeSelfSignedCertificate({"localhost", "127.0.0.1", "::1"}, certificate_, key_);
    ASSERT_TRUE(made.ok()) << made.error;
    auto loaded = TlsServerContext::Load(certificate_, key_);
    ASSERT_NE(loaded.context, nullptr) << loaded.error;
    context_ = loaded.context;
    listener_ = platform::Listen(*platform::SocketAddress::FromNumeric("127.0.0.1", 0), 8);
    port_ = platform::SocketAddress::LocalOf(listener_.get())->port();
  }

  TrackedSocket Accept() {
    if (platform::WaitForFd(listener_.get(), POLLIN, nullptr, Deadline(kBound)) !=
        platform::WaitResult::kReady) {
      throw std::runtime_error("no connection to accept");
    }
    return TrackedSocket(platform::AcceptSocket(listener_.get()), stop_);
  }

  // The next queued connection as a control connection, still in clear.
  std::unique_ptr<platform::SocketConnection> Connection() {
    if (platform::WaitForFd(listener_.get(), POLLIN, nullptr, Deadline(kBound)) !=
        platform::WaitResult::kReady) {
      throw std::runtime_error("no connection to accept");
    }
    return std::make_unique<platform::SocketConnection>(platform::AcceptSocket(listener_.get()),
                                                        stop_);
  }

  // Both handshakes at once; the server's status.
  platform::TlsStatus StartTls(platform::Connection& server, TlsClient& client) {
    auto client_side = std::async(std::launch::async, [&] { client.Handshake(); });
    const platform::TlsStatus status = server.StartTls(context_, kBound);
    client_side.get();
    return status;
  }

  // The next queued connection as a TLS stream; `binding` as TlsStream's.
  std::unique_ptr<TlsStream> Serve(std::string binding = {},
                                   std::chrono::milliseconds write = platform::kWriteIdleTimeout) {
    return std::make_unique<TlsStream>(Accept(), context_, std::move(binding), write);
  }

  // Both handshakes at once; the server's result.
  static TlsResult Handshake(TlsStream& server, TlsClient& client, SSL_SESSION* resume = nullptr) {
    auto client_side = std::async(std::launch::async, [&] { client.Handshake(resume); });
    const TlsResult result = server.Handshake(Deadline(kBound));
    client_side.get();
    return result;
  }

  TempFolder folder_;
  const std::string certificate_ = folder_.Path() + "server.crt";
  const std::string key_ = folder_.Path() + "server.key";
  std::shared_ptr<const TlsServerContext> context_;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  platform::UniqueSocket listener_;
  std::uint16_t port_ = 0;
};

TEST_F(TlsTest, CarriesBytesBothWaysAndEndsInOrder) {
  struct Case {
    int version;
    const char* protocol;
  };
  const Case cases[] = {{0, "TLS 1.3"}, {TLS1_3_VERSION, "TLS 1.3"}, {TLS1_2_VERSION, "TLS 1.2"}};
  const std::string up = Pattern(1 << 20);
  const std::string down = Pattern(3 << 19).substr(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    TlsClient client(port_, c.version);
    const auto server = Serve();
    const TlsResult shaken = Handshake(*server, client);
    ASSERT_TRUE(shaken.ok()) << shaken.error;
    EXPECT_EQ(server->Protocol(), c.protocol);
    EXPECT_FALSE(server->Resumed());

    auto sending = std::async(std::launch::async, [&] { client.Send(up); });
    std::string received;
    std::vector<char> buffer(10'000);
    while (received.size() < up.size()) {
      const TlsResult read = server->Read(buffer, Deadline(kBound));
      ASSERT_EQ(read.outcome, TlsOutcome::kDone) << read.error;
      received.append(buffer.data(), read.bytes);
    }
    sending.get();
    EXPECT_TRUE(received == up);

    auto receiving = std::async(std::launch::async, [&] { return client.Receive(down.size()); });
    const TlsResult written = server->Write(down);
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.bytes, down.size());
    EXPECT_TRUE(receiving.get() == down);

    // Ours first: the client sees the end; then the client's end reaches us.
    const TlsResult ended = server->Shutdown(Deadline(kBound));
    EXPECT_TRUE(ended.ok()) << ended.error;
    EXPECT_EQ(client.ReadToEnd(), SSL_ERROR_ZERO_RETURN);
    client.SendCloseNotify();
    EXPECT_EQ(server->Read(buffer, Deadline(kBound)).outcome, TlsOutcome::kClosed);
  }
}

// A data connection's stream takes every record already there in one Read:
// an end right behind them must still come, whole, with the next Read.
TEST_F(TlsTest, TellsACutOffSessionFromAnOrderlyEnd) {
  struct Case {
    const char* name;
    const char* binding;  // empty: a control connection's stream
    bool close_notify;
    TlsOutcome outcome;
  };
  const Case cases[] = {
      {"control, close_notify", "", true, TlsOutcome::kClosed},
      {"control, no close_notify", "", false, TlsOutcome::kTruncated},
      {"data, close_notify", "0123456789abcdef", true, TlsOutcome::kClosed},
      {"data, no close_notify", "0123456789abcdef", false, TlsOutcome::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsClient client(port_);
    const auto server = Serve(c.binding);
    ASSERT_TRUE(Handshake(*server, client).ok());
    client.Send("first ");
    client.Send("last");
    c.close_notify ? client.SendCloseNotify() : client.EndWithoutCloseNotify();
    char buffer[64];
    std::string received;
    TlsResult read;
    while ((read = server->Read(buffer, Deadline(kBound))).outcome == TlsOutcome::kDone) {
      received.append(buffer, read.bytes);
    }
    EXPECT_EQ(received, "first last");
    EXPECT_EQ(read.outcome, c.outcome) << read.error;
    if (!c.close_notify) {
      EXPECT_NE(read.error.find("unexpected eof"), std::string::npos) << read.error;
    }
  }
}

TEST_F(TlsTest, SendsTheWholeCertificateChain) {
  const PemPair intermediate = MakePemPair(-1h, 24h);
  {
    std::ofstream out(certificate_, std::ios::app);
    out << intermediate.certificate;
  }
  const auto loaded = TlsServerContext::Load(certificate_, key_);
  ASSERT_NE(loaded.context, nullptr) << loaded.error;
  context_ = loaded.context;
  TlsClient client(port_);
  const auto server = Serve();
  ASSERT_TRUE(Handshake(*server, client).ok());
  EXPECT_EQ(client.PeerChainLength(), 2);
}

TEST_F(TlsTest, HandshakeEndsAtItsDeadlineOrAtOnceOnStop) {
  struct Case {
    const char* name;
    std::chrono::milliseconds deadline;
    bool stop;
    TlsOutcome outcome;
    const char* error;
  };
  const Case cases[] = {
      {"deadline", 200ms, false, TlsOutcome::kTimedOut, "TLS handshake timed out."},
      {"stop", std::chrono::milliseconds(kBound) * 6, true, TlsOutcome::kStopped,
       "The server stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connected and silent: no ClientHello ever comes.
    TlsClient client(port_);
    const auto server = Serve();
    std::jthread stopper;
    if (c.stop) {
      stopper = std::jthread([this] {
        std::this_thread::sleep_for(100ms);
        stop_->Raise();
      });
    }
    const auto began = std::chrono::steady_clock::now();
    const TlsResult result = server->Handshake(Deadline(c.deadline));
    EXPECT_LT(std::chrono::steady_clock::now() - began, kBound);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST_F(TlsTest, RefusesAClientThatSpeaksNoTls) {
  TlsClient client(port_);
  const auto server = Serve();
  client.SendPlain("AUTH TLS\r\n");
  const TlsResult result = server->Handshake(Deadline(kBound));
  EXPECT_EQ(result.outcome, TlsOutcome::kFailed);
  // OpenSSL's reason follows the words.
  EXPECT_TRUE(result.error.starts_with("TLS handshake failed (")) << result.error;
  EXPECT_GT(result.error.size(), std::string("TLS handshake failed ().").size()) << result.error;
  EXPECT_EQ(server->Write("x").outcome, TlsOutcome::kFailed);
}

TEST_F(TlsTest, WriteEndsWhenTheClientStopsReading) {
  TlsClient client(port_);
  const auto server = Serve({}, 300ms);
  ASSERT_TRUE(Handshake(*server, client).ok());
  // Far more than the sockets' buffers hold; the client reads none of it.
  const std::string bytes = Pattern(64 << 20);
  const auto began = std::chrono::steady_clock::now();
  const TlsResult written = server->Write(bytes);
  EXPECT_LT(std::chrono::steady_clock::now() - began, kBound);
  EXPECT_EQ(written.outcome, TlsOutcome::kTimedOut);
  EXPECT_EQ(written.error, "Write timed out.");
  EXPECT_GT(written.bytes, 0u);
  EXPECT_LT(written.bytes, bytes.size());
}

TEST_F(TlsTest, ReadEndsWhenTheWatchedConnectionHasInput) {
  TlsClient client(port_);
  const auto server = Serve();
  ASSERT_TRUE(Handshake(*server, client).ok());
  TlsClient control(port_);  // stands in for the control connection
  const TrackedSocket control_socket = Accept();
  control.SendPlain("ABOR\r\n");
  char buffer[16];
  const TlsResult read = server->Read(buffer, Deadline(kBound), control_socket.fd());
  EXPECT_EQ(read.outcome, TlsOutcome::kWatched) << read.error;
  // Data that is there moves before the watched input is reported.
  client.Send("data");
  ASSERT_EQ(platform::WaitForFd(server->fd(), POLLIN, nullptr, Deadline(kBound)),
            platform::WaitResult::kReady);
  const TlsResult next = server->Read(buffer, Deadline(kBound), control_socket.fd());
  ASSERT_EQ(next.outcome, TlsOutcome::kDone) << next.error;
  EXPECT_EQ(std::string(buffer, next.bytes), "data");
}

// A data connection resumes a session of its own control connection, or of
// another open control connection of the same owner (a client that pools
// its control connections), and nothing else, under either protocol; it
// hands out no session of its own, so the session its client offers stays
// the one to offer next time.
TEST_F(TlsTest, DataSessionResumesOnlySessionsOfItsClient) {
  struct Protocol {
    const char* name;
    int version;
    bool tickets;
  };
  const Protocol protocols[] = {{"TLS 1.3", TLS1_3_VERSION, true},
                                {"TLS 1.2, ticket", TLS1_2_VERSION, true},
                                {"TLS 1.2, session cache", TLS1_2_VERSION, false}};
  for (const auto& [name, version, tickets] : protocols) {
    SCOPED_TRACE(name);
    // A control session of `owner` and the session its client keeps (under
    // TLS 1.3 the tickets arrive with the first bytes after the handshake).
    struct Control {
      std::unique_ptr<TlsClient> client;
      std::unique_ptr<TlsStream> server;
      SessionPtr session;
    };
    const auto control = [&](const std::string& owner) {
      Control made{std::make_unique<TlsClient>(port_, version, tickets), Serve(), nullptr};
      EXPECT_TRUE(Handshake(*made.server, *made.client).ok());
      made.server->SetOwner(owner);
      EXPECT_TRUE(made.server->Write("220 ").ok());
      EXPECT_EQ(made.client->Receive(4), "220 ");
      made.session = made.client->Session();
      EXPECT_NE(made.session, nullptr);
      return made;
    };
    const Control ours = control("10.0.0.1\nbob");
    const Control pooled = control("10.0.0.1\nbob");
    const Control other_user = control("10.0.0.1\nalice");
    const Control nobody = control("");
    SessionPtr closed_session;
    {
      const Control closed = control("10.0.0.1\nbob");
      closed_session = SessionPtr(SSL_SESSION_dup(closed.session.get()));
    }
    EXPECT_EQ(ours.server->SessionBinding().size(), 32u);
    EXPECT_NE(ours.server->SessionBinding(), pooled.server->SessionBinding());

    struct Case {
      const char* name;
      SSL_SESSION* offered;
      std::string owner;  // the data connection's
      bool resumed;
    };
    const Case cases[] = {
        {"our control session", ours.session.get(), "10.0.0.1\nbob", true},
        {"our control session, not logged in", ours.session.get(), "", true},
        {"a pooled control session", pooled.session.get(), "10.0.0.1\nbob", true},
        {"a pooled control session, not logged in", pooled.session.get(), "", false},
        {"no session", nullptr, "10.0.0.1\nbob", false},
        {"another user's session", other_user.session.get(), "10.0.0.1\nbob", false},
        {"a session of nobody yet", nobody.session.get(), "", false},
        {"a closed control connection's session", closed_session.get(), "10.0.0.1\nbob", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Twice: the session a client offered stays good for its next one.
      // OpenSSL's own client takes a TLS 1.3 session once only; a copy
      // stands for clients that keep offering the same ticket.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TlsClient client(port_, version, tickets);
        const auto data = Serve(ours.server->SessionBinding());
        data->SetOwner(c.owner);
        const SessionPtr offered(c.offered != nullptr ? SSL_SESSION_dup(c.offered) : nullptr);
        const TlsResult shaken = Handshake(*data, client, offered.get());
        ASSERT_TRUE(shaken.ok()) << shaken.error;
        EXPECT_EQ(data->Resumed(), c.resumed);
        EXPECT_EQ(client.Resumed(), c.resumed);
        EXPECT_EQ(data->SessionBinding(), ours.server->SessionBinding());
        ASSERT_TRUE(data->Write("bytes").ok());
        EXPECT_EQ(client.Receive(5), "bytes");
        ASSERT_TRUE(data->Shutdown(Deadline(kBound)).ok());
        EXPECT_EQ(client.ReadToEnd(), SSL_ERROR_ZERO_RETURN);
        // Nothing but the data came: no session of the data connection's
        // own (TLS 1.2 names one in every full handshake).
        if (version == TLS1_3_VERSION || c.resumed) {
          EXPECT_EQ(client.SessionsReceived(), 0);
        }
      }
    }
  }
}

// A client that resumes each TLS 1.3 session once only gets a new one on the
// control connection after every transfer, and so resumes every time.
TEST_F(TlsTest, ControlConnectionHandsOutASessionPerTransfer) {
  TlsClient control(port_, TLS1_3_VERSION);
  const auto control_server = Serve();
  ASSERT_TRUE(Handshake(*control_server, control).ok());
  ASSERT_TRUE(control_server->Write("220 ").ok());
  EXPECT_EQ(control.Receive(4), "220 ");
  const int at_handshake = control.SessionsReceived();
  EXPECT_GT(at_handshake, 0);
  for (int transfer = 0; transfer < 3; ++transfer) {
    SCOPED_TRACE(transfer);
    const SessionPtr session = control.Session();
    TlsClient client(port_, TLS1_3_VERSION);
    const auto data = Serve(control_server->SessionBinding());
    ASSERT_TRUE(Handshake(*data, client, session.get()).ok());
    EXPECT_TRUE(data->Resumed());
    // Spent: offered again, it would start a new session.
    EXPECT_FALSE(SSL_SESSION_is_resumable(session.get()));
    control_server->HandOutSession();
    ASSERT_TRUE(control_server->Write("226 ").ok());
    EXPECT_EQ(control.Receive(4), "226 ");
    EXPECT_EQ(control.SessionsReceived(), at_handshake + transfer + 1);
  }
}

// A control connection turned to TLS in place: every read and write goes
// through TLS, and bytes decrypted but not yet taken count as waiting.
TEST_F(TlsTest, ConnectionSwitchesToTlsInPlace) {
  TlsClient client(port_);
  auto server = Connection();
  EXPECT_FALSE(server->TlsActive());
  EXPECT_EQ(server->TlsProtocol(), "");
  EXPECT_EQ(server->TlsSessionBinding(), "");
  client.SendPlain("AUTH TLS\r\n");
  std::string line;
  while (!line.ends_with('\n')) line += static_cast<char>(server->ReadByte());
  EXPECT_EQ(line, "AUTH TLS\r\n");
  server->Write("234 go\r\n");
  EXPECT_EQ(client.ReceivePlainLine(), "234 go\r\n");

  const platform::TlsStatus status = StartTls(*server, client);
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_TRUE(server->TlsActive());
  EXPECT_TRUE(server->TlsProtocol() == "TLS 1.3" || server->TlsProtocol() == "TLS 1.2");
  EXPECT_EQ(server->TlsSessionBinding().size(), 32u);

  // More than the connection's buffer: the rest waits inside TLS.
  const std::string sent = Pattern(platform::SocketConnection::kBufferSize * 3 + 5);
  client.Send(sent);
  std::string received;
  std::vector<char> piece(1000);
  while (received.size() < sent.size()) {
    ASSERT_TRUE(server->WaitReadable(kBound));
    const std::size_t got = server->ReadSome(piece);
    ASSERT_GT(got, 0u);
    // What a read took beyond the piece waits where a poll cannot see it.
    if (received.empty()) {
      EXPECT_TRUE(server->HasBufferedInput());
    }
    received.append(piece.data(), got);
  }
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(server->HasBufferedInput());
  EXPECT_FALSE(server->WaitReadable(std::chrono::milliseconds(0)));

  server->Write(sent);
  EXPECT_EQ(client.Receive(sent.size()), sent);
  EXPECT_EQ(StartTls(*server, client).error, "TLS is already active on this connection.");
}

// Bytes that came in clear before the handshake are never taken as
// protected ones.
TEST_F(TlsTest, ConnectionRefusesTlsBehindUnreadBytes) {
  TlsClient client(port_);
  auto server = Connection();
  client.SendPlain("AUTH TLS\r\nUSER x\r\n");
  std::string line;
  while (!line.ends_with('\n')) line += static_cast<char>(server->ReadByte());
  EXPECT_EQ(server->StartTls(context_, kBound).error,
            "The client sent data before the TLS handshake.");
  EXPECT_FALSE(server->TlsActive());
}

TEST_F(TlsTest, ClosingATlsConnectionEndsItsBlockedRead) {
  TlsClient client(port_);
  auto server = Connection();
  ASSERT_TRUE(StartTls(*server, client).ok());
  auto waiting = std::async(std::launch::async, [&] { return server->WaitReadable(); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  server->Close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(server->Connected());
  EXPECT_THROW(server->Write("x"), platform::ConnectionClosed);
}

TEST_F(TlsTest, FailedConnectionHandshakeLeavesNothingToUse) {
  TlsClient client(port_);
  auto server = Connection();
  auto client_side = std::async(std::launch::async, [&] { client.SendPlain("USER x\r\n"); });
  const platform::TlsStatus status = server->StartTls(context_, kBound);
  client_side.get();
  EXPECT_TRUE(status.error.starts_with("TLS handshake failed (")) << status.error;
  EXPECT_FALSE(server->TlsActive());
  EXPECT_FALSE(server->Connected());
  EXPECT_FALSE(server->WaitReadable(std::chrono::milliseconds(0)));
  EXPECT_THROW(server->Write("x"), platform::ConnectionClosed);
}

}  // namespace
}  // namespace qftp::test
