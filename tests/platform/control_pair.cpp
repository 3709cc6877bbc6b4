/*
 * Builds both ends on one thread: it listens on a loopback port the system picks, connects a
 * client to it, then accepts that connection and wraps it as the server end.
 */
#include "control_pair.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "platform/net/fd_wait.h"
#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"

namespace qftp::test {

ControlPair ControlPair::Make() {
  using namespace platform;
  UniqueFd listener = Listen(*SocketAddress::FromNumeric("127.0.0.1", 0), 1);
  LoopbackClient client = LoopbackClient::Connect(SocketAddress::LocalOf(listener.get())->port());
  // The connect completes in the listen queue before any accept. This wait bounds the blocking
  // accept4 below, so a missing connection fails after five seconds instead of hanging the test.
  if (WaitForFd(listener.get(), POLLIN, nullptr, Deadline(std::chrono::seconds(5))) !=
      WaitResult::kReady) {
    throw std::runtime_error("control pair: no connection to accept");
  }
  // Blocking, as the server's accepted control connections are.
  UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) throw std::runtime_error("control pair: accept failed");
  // Shared with the connection, so a test that raises it reaches the server end.
  auto stop = std::make_shared<StopSignal>();
  auto server = std::make_unique<SocketConnection>(std::move(accepted), stop);
  return ControlPair{std::move(stop), std::move(server), std::move(client)};
}

}  // namespace qftp::test
