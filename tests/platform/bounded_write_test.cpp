// Writes on a connection whose peer stopped reading: they give up after the
// write bound, and a stop ends them at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "platform/net/socket_connection.h"
#include "platform/stop_signal.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// A connected loopback pair: {server side, client side}.
std::pair<UniqueFd, UniqueFd> TcpPair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen");
  }
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("cannot connect");
  }
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(server), std::move(client)};
}

// Far more than both socket buffers hold.
const std::string kFlood(64 * 1024 * 1024, 'x');

TEST(BoundedWriteTest, FailsWhenThePeerStopsReadingForTheBound) {
  auto [server, client] = TcpPair();
  platform::SocketConnection connection(std::move(server), std::make_shared<platform::StopSignal>(),
                                        200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.Write(kFlood), platform::SocketError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(connection.Connected());
}

TEST(BoundedWriteTest, StopEndsABlockedWriteAtOnce) {
  auto [server, client] = TcpPair();
  auto stop = std::make_shared<platform::StopSignal>();
  platform::SocketConnection connection(std::move(server), stop);  // the full 300 s bound
  auto writer = std::async(std::launch::async, [&] { connection.Write(kFlood); });
  ASSERT_EQ(writer.wait_for(200ms), std::future_status::timeout);  // blocked
  stop->Raise();
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(writer.get(), platform::ConnectionClosed);
}

}  // namespace
}  // namespace qftp::test
