// How the Windows build reads the end of a received stream: the client's
// orderly close ends the data, its reset fails the receive, whether the
// data was still unread when the reset came or already taken. Wine ends a
// reset stream like an orderly one (recv returns 0); an upload cut off so
// must never count as whole.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/net/fd_wait.h"
#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"

namespace qftp::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;

// The client's end of a loopback connection, blocking, as a plain client.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!socket_.valid() ||
        ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "connect: " << SocketErrorText(LastSocketError());
    }
  }

  void Send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const int got =
          ::send(socket_.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      ASSERT_GT(got, 0) << SocketErrorText(LastSocketError());
      sent += static_cast<std::size_t>(got);
    }
  }

  // An orderly close (FIN), or an abortive one (RST), as a client that
  // gives up does.
  void End(bool reset) {
    if (reset) {
      const linger abortive{1, 0};
      ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                   sizeof abortive);
    }
    socket_ = UniqueSocket();
  }

 private:
  UniqueSocket socket_;
};

// What receiving until the stream ends gave.
struct Received {
  std::size_t bytes = 0;
  long last = 0;  // 0 at the end, -1 on a failure
  int error = 0;
};

// Receives until the stream ends or fails, or `limit` bytes have come.
Received ReceiveUntil(NativeSocket socket, std::size_t limit) {
  Received received;
  const Deadline deadline(kBound);
  char buffer[16384];
  while (received.bytes < limit) {
    const long got = ReceiveSome(socket, buffer, sizeof buffer);
    if (got > 0) {
      received.bytes += static_cast<std::size_t>(got);
      continue;
    }
    received.last = got;
    received.error = got < 0 ? LastSocketError() : 0;
    if (got < 0 && IsWouldBlock(received.error)) {
      if (WaitForFd(socket, POLLIN, nullptr, deadline) == WaitResult::kReady) continue;
      ADD_FAILURE() << "the stream neither ended nor failed within the bound";
    }
    break;
  }
  return received;
}

struct EndCase {
  const char* name;
  bool reset;
  bool read_first;  // the server takes every byte before the client ends
};

void PrintTo(const EndCase& end, std::ostream* out) {
  *out << end.name;
}

class WindowsReceiveEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(WindowsReceiveEndTest, AnOrderlyCloseEndsTheDataAndAResetFailsIt) {
  const EndCase& end = GetParam();
  UniqueSocket listener = Listen(*SocketAddress::FromNumeric("127.0.0.1", 0), 1);
  Client client(SocketAddress::LocalOf(listener.get())->port());
  ASSERT_EQ(WaitForFd(listener.get(), POLLIN, nullptr, Deadline(kBound)), WaitResult::kReady);
  UniqueSocket server = AcceptSocket(listener.get());
  ASSERT_TRUE(server.valid()) << SocketErrorText(LastSocketError());

  const std::string data(64 * 1024, 'd');
  client.Send(data);
  std::size_t taken = 0;
  if (end.read_first) {
    taken = ReceiveUntil(server.get(), data.size()).bytes;
    ASSERT_EQ(taken, data.size());
  }
  client.End(end.reset);
  const Received rest = ReceiveUntil(server.get(), SIZE_MAX);
  if (end.reset) {
    // Windows may drop unread bytes at the reset; wine hands them over
    // first. Either way the stream fails.
    EXPECT_EQ(rest.last, -1);
    EXPECT_TRUE(IsPeerGone(rest.error)) << rest.error << ": " << SocketErrorText(rest.error);
    EXPECT_LE(taken + rest.bytes, data.size());
  } else {
    EXPECT_EQ(rest.last, 0) << rest.error << ": " << SocketErrorText(rest.error);
    EXPECT_EQ(taken + rest.bytes, data.size());
    // The end stays an end when asked again.
    char byte;
    EXPECT_EQ(ReceiveSome(server.get(), &byte, 1), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsReceiveEndTest,
                         ::testing::Values(EndCase{"CloseWithDataUnread", false, false},
                                           EndCase{"CloseAfterDataRead", false, true},
                                           EndCase{"ResetWithDataUnread", true, false},
                                           EndCase{"ResetAfterDataRead", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qftp::platform
