// Host data connections over loopback: accepting, connecting and moving data,
// each wait bounded and ended by the control connection or the stop.
#include "platform/net/data_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "control_pair.h"
#include "data_error.h"
#include "platform/files/file.h"
#include "support/byte_pattern.h"
#include "support/loopback_listener.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using platform::AcceptResult;
using platform::AcceptStatus;
using platform::DataConnection;
using platform::DataTimeouts;
using platform::MoveResult;
using platform::MoveStatus;

// Runs `action` on another thread after a moment, while the test blocks.
class Later {
 public:
  explicit Later(std::function<void()> action)
      : thread_([action = std::move(action)] {
          std::this_thread::sleep_for(50ms);
          action();
        }) {}
  ~Later() { thread_.join(); }

 private:
  std::thread thread_;
};

class DataConnectionTest : public ::testing::Test {
 protected:
  void Use(const DataTimeouts& timeouts) {
    connector_ = platform::MakeHostDataConnector(*control_.server, timeouts);
  }

  // A passive data connection with `client` as the client's end.
  std::unique_ptr<DataConnection> AcceptFrom(std::optional<LoopbackClient>& client) {
    auto listener = connector_->Listen(kHost, {});
    client.emplace(LoopbackClient::Connect(listener->LocalPort()));
    return listener->Accept(5s).connection;
  }

  // Sends until the client's buffers are full and a send has to wait.
  MoveResult SendUntilStalled(DataConnection& data) {
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 1000; ++i) {
      const MoveResult result = data.Send(block);
      if (result.status != MoveStatus::kMoved) return result;
    }
    ADD_FAILURE() << "the peer's buffers never filled";
    return {};
  }

  ControlPair control_ = ControlPair::Make();
  std::unique_ptr<platform::DataConnector> connector_ =
      platform::MakeHostDataConnector(*control_.server);
};

TEST_F(DataConnectionTest, AcceptTimesOutWithinTheConnectorsBoundAndReleasesThePort) {
  Use({.accept = 100ms});
  auto listener = connector_->Listen(kHost, {});
  const std::uint16_t port = listener->LocalPort();
  EXPECT_THROW(listener->Accept(platform::kDataAcceptTimeout), platform::AcceptTimedOut);
  EXPECT_EQ(connector_->Listen(kHost, {port})->LocalPort(), port);
}

// The owner may refuse a connection and take the next one; the port stays
// the listener's until the owner closes it.
TEST_F(DataConnectionTest, KeepsListeningAfterAConnectionUntilClosed) {
  auto listener = connector_->Listen(kHost, {});
  const std::uint16_t port = listener->LocalPort();
  LoopbackClient first = LoopbackClient::Connect(port);
  AcceptResult refused = listener->Accept(5s);
  ASSERT_EQ(refused.status, AcceptStatus::kAccepted);
  refused.connection->Close();
  EXPECT_EQ(first.ReadUntilClosed(), "");

  LoopbackClient second = LoopbackClient::Connect(port);
  AcceptResult kept = listener->Accept(5s);
  ASSERT_EQ(kept.status, AcceptStatus::kAccepted);
  ASSERT_EQ(kept.connection->Send("kept").bytes, 4u);
  kept.connection->Close();
  EXPECT_EQ(second.ReadUntilClosed(), "kept");

  EXPECT_EQ(ErrorOf([&] { connector_->Listen(kHost, {port}); }),
            "Could not bind socket. Address and port are already in use.");
  listener->Close();
  EXPECT_EQ(connector_->Listen(kHost, {port})->LocalPort(), port);
}

TEST_F(DataConnectionTest, AWaitingConnectionIsTakenBeforeControlInput) {
  auto listener = connector_->Listen(kHost, {});
  control_.client.Send("NOOP\r\n");
  LoopbackClient client = LoopbackClient::Connect(listener->LocalPort());
  AcceptResult accepted = listener->Accept(5s);
  ASSERT_EQ(accepted.status, AcceptStatus::kAccepted);
  EXPECT_TRUE(accepted.connection->Connected());
  EXPECT_EQ(accepted.connection->PeerAddress(), kHost);
}

// A client killed right after it connected and sent (its connection reset
// before the server took it) is still the client: the address is the one
// the accept reported, which the reset socket itself no longer tells, and
// the connection's moves then fail with the reset, never end as if the data
// were complete. Two sources show the address is the peer's own.
TEST_F(DataConnectionTest, AConnectionResetBeforeTheAcceptKeepsItsPeersAddress) {
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(source) + " round " + std::to_string(round));
      auto listener = connector_->Listen(kHost, {});
      LoopbackClient client = LoopbackClient::ConnectFrom(source, listener->LocalPort());
      client.Send("sent before the reset");
      client.Reset();
      AcceptResult accepted = listener->Accept(5s);
      ASSERT_EQ(accepted.status, AcceptStatus::kAccepted);
      EXPECT_EQ(accepted.connection->PeerAddress(), source);
      const std::string error = ErrorOf([&] {
        char buffer[4096];
        while (accepted.connection->Receive(buffer).status == MoveStatus::kMoved) {
        }
      });
      EXPECT_EQ(error, "Connection reset by peer");
    }
  }
}

// The control input arrives on the socket, or waits in the connection's
// buffer where a poll cannot see it.
class AcceptControlInputTest : public DataConnectionTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(AcceptControlInputTest, EndsTheWaitAndKeepsListening) {
  const bool buffered = GetParam();
  auto listener = connector_->Listen(kHost, {});
  control_.client.Send(buffered ? "AB" : "B");
  if (buffered) {
    ASSERT_EQ(control_.server->ReadByte(), 'A');
  }
  // Far beyond the test's life: only the control input can end the waits.
  const AcceptResult interrupted = listener->Accept(60s);
  EXPECT_EQ(interrupted.status, AcceptStatus::kControlInput);
  EXPECT_EQ(interrupted.connection, nullptr);
  EXPECT_EQ(listener->Accept(60s).status, AcceptStatus::kControlInput);  // not taken yet

  EXPECT_EQ(control_.server->ReadByte(), 'B');
  LoopbackClient client = LoopbackClient::Connect(listener->LocalPort());
  const AcceptResult accepted = listener->Accept(60s);
  ASSERT_EQ(accepted.status, AcceptStatus::kAccepted);
  ASSERT_NE(accepted.connection, nullptr);
  client.Send("d");
  char buffer[4];
  EXPECT_EQ(accepted.connection->Receive(buffer).bytes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptControlInputTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Buffered" : "OnTheSocket"; });

TEST_F(DataConnectionTest, ControlInputDoesNotStretchTheConnectorsBound) {
  Use({.accept = 100ms});
  auto listener = connector_->Listen(kHost, {});
  control_.client.Send("AB");
  // 'B' stays in the buffer, never taken: every call returns at once, and
  // only a bound counted from the first call can end the repeats.
  ASSERT_EQ(control_.server->ReadByte(), 'A');
  EXPECT_EQ(ErrorOf([&] {
              while (listener->Accept(60s).status == AcceptStatus::kControlInput) {
              }
            }),
            "Accept timed out.");
}

struct Ending {
  const char* name;
  std::function<void(ControlPair&)> end;
};

class AcceptEndingTest : public DataConnectionTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AcceptEndingTest, EndsAWaitingAcceptAtOnce) {
  auto listener = connector_->Listen(kHost, {});
  std::string error;
  {
    Later later([&] { GetParam().end(control_); });
    // Far beyond the test's life: only the ending can explain an early error.
    // The peer's end shows as control input first; taking it, as the engine
    // does, finds the connection closed.
    error = ErrorOf([&] {
      while (listener->Accept(60s).status == AcceptStatus::kControlInput) {
        control_.server->WaitReadable(0ms);
      }
    });
  }
  EXPECT_NE(error, "Accept timed out.");
  EXPECT_NE(error, "(no error)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptEndingTest,
    ::testing::Values(Ending{"ControlClientCloses", [](ControlPair& c) { c.client.Close(); }},
                      Ending{"ServerClosesControl", [](ControlPair& c) { c.server->Close(); }},
                      Ending{"ServerStops", [](ControlPair& c) { c.stop->Raise(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataConnectionTest, ConnectRefusedGivesTheHostsReason) {
  std::uint16_t closed_port = 0;
  {
    LoopbackListener probe = LoopbackListener::Listen();
    closed_port = probe.Port();
  }
  EXPECT_EQ(ErrorOf([&] { connector_->Connect(kHost, closed_port, 5s); }), "Connection refused");
}

TEST_F(DataConnectionTest, SendsAFileInPiecesWithoutCopying) {
  TempFolder folder;
  const std::string content = Pattern(300'000);
  folder.WriteFile("f.bin", content);
  const platform::File file = platform::File::OpenForReading(folder.Path() + "f.bin");

  LoopbackListener peer = LoopbackListener::Listen();
  auto data = connector_->Connect(kHost, peer.Port(), 5s);
  LoopbackClient client = peer.Accept();
  std::int64_t offset = 0;
  while (offset < static_cast<std::int64_t>(content.size())) {
    const MoveResult result = data->SendFile(file, offset, 102'400);
    ASSERT_EQ(result.status, MoveStatus::kMoved);
    ASSERT_GT(result.bytes, 0u);
    offset += static_cast<std::int64_t>(result.bytes);
  }
  // Past the end: nothing to send, and no error.
  const MoveResult past = data->SendFile(file, offset, 10);
  EXPECT_EQ(past.status, MoveStatus::kMoved);
  EXPECT_EQ(past.bytes, 0u);
  data->Close();
  EXPECT_FALSE(data->Connected());
  EXPECT_EQ(client.ReadUntilClosed(), content);
}

TEST_F(DataConnectionTest, SendsAPieceBeyondFourGibibytesOfASparseFile) {
  TempFolder folder;
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  {
    const platform::File file = platform::File::CreateExclusive(folder.Path() + "big");
    file.WriteAt(far, "far away");
  }
  const platform::File file = platform::File::OpenForReading(folder.Path() + "big");
  std::optional<LoopbackClient> client;
  auto data = AcceptFrom(client);
  std::size_t sent = 0;
  while (sent < 8)
    sent += data->SendFile(file, far + static_cast<std::int64_t>(sent), 8 - sent).bytes;
  data->Close();
  EXPECT_EQ(client->ReadUntilClosed(), "far away");
}

TEST_F(DataConnectionTest, ReceivesUntilThePeerEnds) {
  std::optional<LoopbackClient> client;
  auto data = AcceptFrom(client);
  const std::string content = Pattern(500'000);
  std::thread sender([&] {
    client->Send(content);
    client->Close();
  });
  std::string received;
  char buffer[65536];
  for (;;) {
    const MoveResult result = data->Receive(buffer);
    if (result.status == MoveStatus::kEnd) break;
    ASSERT_EQ(result.status, MoveStatus::kMoved);
    received.append(buffer, result.bytes);
  }
  sender.join();
  EXPECT_EQ(received, content);
  EXPECT_FALSE(data->Connected());
}

// Uploads go from the socket straight into the file, at the position asked
// (or at the end of a file opened for appending), every byte in the file on
// return; a file that cannot be written fails as a file, not the network.
TEST_F(DataConnectionTest, ReceivesIntoAFileUntilThePeerEnds) {
  enum class Open { kWriting, kAppending, kReading };
  struct Case {
    const char* name;
    Open open;
    std::int64_t offset;
    std::size_t size;
  };
  const std::string existing = "0123456789";
  const Case cases[] = {
      {"from the start, several pipe loads", Open::kWriting, 0, 3'000'000},
      {"continued inside the file", Open::kWriting, 4, 100'000},
      {"appended", Open::kAppending, 0, 300'000},
      {"read-only", Open::kReading, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Path() + "upload";
    folder.WriteFile("upload", existing);
    const platform::File file = c.open == Open::kWriting ? platform::File::OpenForWriting(path)
                                : c.open == Open::kAppending
                                    ? platform::File::OpenForAppending(path)
                                    : platform::File::OpenForReading(path);
    std::optional<LoopbackClient> client;
    auto data = AcceptFrom(client);
    const std::string content = Pattern(c.size);
    std::thread sender([&] {
      try {
        client->Send(content);
      } catch (const std::runtime_error&) {
        // The read-only case stops taking bytes.
      }
      client->Close();
    });
    std::int64_t at = c.offset;
    if (c.open == Open::kReading) {
      EXPECT_THROW(data->ReceiveIntoFile(file, at, 1 << 20), platform::FileError);
      data->Close();
      sender.join();
      continue;
    }
    for (;;) {
      const MoveResult result = data->ReceiveIntoFile(file, at, 1 << 20);
      if (result.status == MoveStatus::kEnd) break;
      ASSERT_EQ(result.status, MoveStatus::kMoved);
      ASSERT_GT(result.bytes, 0u);
      at += static_cast<std::int64_t>(result.bytes);
    }
    sender.join();
    EXPECT_EQ(at - c.offset, static_cast<std::int64_t>(c.size));
    const std::string expected =
        c.open == Open::kAppending
            ? existing + content
            : existing.substr(0, static_cast<std::size_t>(c.offset)) + content;
    const std::string stored = ReadFile(path);
    ASSERT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected) << "the stored bytes differ";
  }
}

struct ControlInputCase {
  const char* name;
  bool sending;   // stall a send (peer not reading) or a receive (peer not sending)
  bool buffered;  // the byte waits in the connection's buffer, not on the socket
};

class ControlInputTest : public DataConnectionTest,
                         public ::testing::WithParamInterface<ControlInputCase> {};

TEST_P(ControlInputTest, ReportedOnlyWhileTheDataSocketStalls) {
  const ControlInputCase& c = GetParam();
  std::optional<LoopbackClient> client;
  auto data = AcceptFrom(client);
  control_.client.Send(c.buffered ? "AB" : "B");
  if (c.buffered) {
    ASSERT_EQ(control_.server->ReadByte(), 'A');
  }

  char buffer[16];
  if (c.sending) {
    EXPECT_EQ(SendUntilStalled(*data).status, MoveStatus::kControlInput);
  } else {
    // Data ready moves first, whatever waits on the control connection.
    client->Send("d");
    const MoveResult first = data->Receive(buffer);
    EXPECT_EQ(first.status, MoveStatus::kMoved);
    EXPECT_EQ(first.bytes, 1u);
    const MoveResult stalled = data->Receive(buffer);
    EXPECT_EQ(stalled.status, MoveStatus::kControlInput);
    EXPECT_EQ(stalled.bytes, 0u);
  }
  // Once the control input is taken, the move waits for data again.
  EXPECT_EQ(control_.server->ReadByte(), 'B');
  if (!c.sending) {
    client->Send("e");
    EXPECT_EQ(data->Receive(buffer).bytes, 1u);
  }
  EXPECT_TRUE(data->Connected());
}

INSTANTIATE_TEST_SUITE_P(Table, ControlInputTest,
                         ::testing::Values(ControlInputCase{"ReceiveSocketByte", false, false},
                                           ControlInputCase{"ReceiveBufferedByte", false, true},
                                           ControlInputCase{"SendSocketByte", true, false},
                                           ControlInputCase{"SendBufferedByte", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class IdleBoundTest : public DataConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleBoundTest, FailsAfterTheIdleBoundWithoutProgress) {
  const bool sending = GetParam();
  Use({.idle = 200ms});
  std::optional<LoopbackClient> client;
  auto data = AcceptFrom(client);
  const std::string error = ErrorOf([&] {
    if (sending) {
      SendUntilStalled(*data);
    } else {
      char buffer[16];
      data->Receive(buffer);
    }
  });
  EXPECT_EQ(error, "Data connection timed out.");
  EXPECT_FALSE(data->Connected());
}

INSTANTIATE_TEST_SUITE_P(Table, IdleBoundTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Send" : "Receive"; });

TEST_F(DataConnectionTest, StopOrCloseFromAnotherThreadEndsAWaitingMove) {
  const std::function<void(ControlPair&, DataConnection&)> endings[] = {
      [](ControlPair& c, DataConnection&) { c.stop->Raise(); },
      [](ControlPair&, DataConnection& d) { d.Close(); },
  };
  for (const auto& end : endings) {
    connector_.reset();
    control_ = ControlPair::Make();
    Use({});
    std::optional<LoopbackClient> client;
    auto data = AcceptFrom(client);
    std::string error;
    {
      Later later([&] { end(control_, *data); });
      char buffer[16];
      error = ErrorOf([&] { data->Receive(buffer); });
    }
    EXPECT_NE(error, "(no error)");
    EXPECT_NE(error, "Data connection timed out.");
    EXPECT_FALSE(data->Connected());
    EXPECT_TRUE(client->WaitClosed());
  }
}

TEST_F(DataConnectionTest, APeerThatWentAwayFailsTheSend) {
  LoopbackListener peer = LoopbackListener::Listen();
  auto data = connector_->Connect(kHost, peer.Port(), 5s);
  peer.Accept().Close();
  const std::string error = ErrorOf([&] {
    for (int i = 0; i < 1000; ++i) data->Send(std::string(65536, 'x'));
  });
  EXPECT_NE(error, "(no error)");
  EXPECT_FALSE(data->Connected());
}

}  // namespace
}  // namespace qftp::test
