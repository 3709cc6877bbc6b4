#include "platform/host_passive_listener.h"

#include "platform/data_timeout.h"
#include "platform/fd_wait.h"
#include "platform/host_data_connection.h"
#include "platform/socket_address.h"

namespace qftp::platform {

HostPassiveListener::HostPassiveListener(TrackedSocket socket, ControlWatch control,
                                         const DataTimeouts& timeouts)
    : socket_(std::move(socket)), control_(std::move(control)), timeouts_(timeouts) {
  if (const auto local = SocketAddress::LocalOf(socket_.fd())) {
    local_address_ = local->Text();
    local_port_ = local->port();
  }
}

std::unique_ptr<DataConnection> HostPassiveListener::Accept(std::chrono::milliseconds timeout) {
  // One-shot: whatever happens below, the port is released afterwards.
  struct CloseOnExit {
    HostPassiveListener& listener;
    ~CloseOnExit() { listener.Close(); }
  } close_on_exit{*this};

  if (socket_.fd() == kNoSocket) throw DataConnectionError("The data port is not listening.");
  const Deadline deadline(CappedTimeout(timeout, timeouts_.accept));
  for (;;) {
    if (control_.Closed()) throw DataConnectionError("The control connection was closed.");
    // The peer's end alone on the control socket: a command arriving must not
    // end the wait, only the client's closing (or a reset, always reported).
    const WaitItem items[] = {{socket_.fd(), POLLIN}, {control_.fd(), kPollPeerClosed}};
    const AnyResult waited = WaitForAny(items, control_.stop().get(), deadline);
    switch (waited.result) {
      case WaitResult::kStopped:
        throw DataConnectionError("The server stopped.");
      case WaitResult::kTimedOut:
        throw DataConnectionError("Accept timed out.");
      case WaitResult::kReady:
        if (waited.index == 1) throw DataConnectionError("The control connection was closed.");
        break;
    }
    UniqueSocket accepted = AcceptSocket(socket_.fd());
    if (accepted.valid()) {
      return std::make_unique<HostDataConnection>(
          TrackedSocket(std::move(accepted), control_.stop()), control_, timeouts_.idle);
    }
    // A connection that was reset before it was taken is no reason to stop
    // waiting for the client's next attempt.
    const int error = LastSocketError();
    if (IsWouldBlock(error) || IsInterrupted(error) || IsAbortedAccept(error)) continue;
    throw DataConnectionError(SocketErrorText(error));
  }
}

}  // namespace qftp::platform
