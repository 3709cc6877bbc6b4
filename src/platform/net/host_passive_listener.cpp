#include "platform/net/host_passive_listener.h"

#include "platform/net/data_timeout.h"
#include "platform/net/fd_wait.h"
#include "platform/net/host_data_connection.h"
#include "platform/net/socket_address.h"

namespace qftp::platform {

HostPassiveListener::HostPassiveListener(TrackedSocket socket, ControlWatch control,
                                         const DataTimeouts& timeouts)
    : socket_(std::move(socket)), control_(std::move(control)), timeouts_(timeouts) {
  if (const auto local = SocketAddress::LocalOf(socket_.fd())) {
    local_address_ = local->Text();
    local_port_ = local->port();
  }
}

AcceptResult HostPassiveListener::Accept(std::chrono::milliseconds timeout) {
  // A failure ends the listening: the bound is spent, or the session is
  // ending. A result keeps it, for the caller to take control input or to
  // refuse a connection from the wrong peer and come back.
  struct CloseOnFailure {
    HostPassiveListener& listener;
    bool keep = false;
    ~CloseOnFailure() {
      if (!keep) listener.Close();
    }
  } close_on_failure{*this};

  if (socket_.fd() == kNoSocket) throw DataConnectionError("The data port is not listening.");
  if (!bound_) bound_.emplace(timeouts_.accept);
  const Deadline deadline(CappedTimeout(timeout, bound_->Remaining()));
  for (;;) {
    if (control_.Closed()) throw DataConnectionError("The control connection was closed.");
    // A connection already waiting goes first, as ready data does in a move.
    SocketAddress peer;
    UniqueSocket accepted = AcceptSocket(socket_.fd(), &peer);
    if (accepted.valid()) {
      close_on_failure.keep = true;
      // The client's own connection, reset before it was taken, is the
      // client's transfer failing, not a stranger's: its address is the
      // accept's.
      return {AcceptStatus::kAccepted, std::make_unique<HostDataConnection>(
                                           TrackedSocket(std::move(accepted), control_.stop()),
                                           control_, timeouts_.idle, peer.Text())};
    }
    const int error = LastSocketError();
    // A connection that was reset before it was taken is no reason to stop
    // waiting for the client's next attempt.
    if (IsInterrupted(error) || IsAbortedAccept(error)) continue;
    if (!IsWouldBlock(error)) throw DataConnectionError(SocketErrorText(error));

    // Nothing to take: now the control connection gets its turn, within the
    // bound, so that a client that keeps sending cannot stretch the wait.
    // Its peer's end reads as input too; the caller's read then finds it
    // closed.
    if (deadline.Remaining().count() == 0) throw AcceptTimedOut();
    if (control_.HasBufferedInput()) {
      close_on_failure.keep = true;
      return {AcceptStatus::kControlInput, nullptr};
    }
    const WaitItem items[] = {{socket_.fd(), POLLIN}, {control_.fd(), POLLIN}};
    const AnyResult waited = WaitForAny(items, control_.stop().get(), deadline);
    switch (waited.result) {
      case WaitResult::kStopped:
        throw DataConnectionError("The server stopped.");
      case WaitResult::kTimedOut:
        throw AcceptTimedOut();
      case WaitResult::kReady:
        if (waited.index == 1) {
          if (control_.Closed()) throw DataConnectionError("The control connection was closed.");
          close_on_failure.keep = true;
          return {AcceptStatus::kControlInput, nullptr};
        }
        break;
    }
  }
}

}  // namespace qftp::platform
