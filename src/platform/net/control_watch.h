// What a data connection watches of its session's control connection: the
// descriptor (input arriving, the peer closing), input already buffered, and
// the server's stop signal. Without a SocketConnection behind the session
// nothing is watched and waits end only by their own descriptor or bound.
#pragma once

#include <memory>

#include "platform/net/connection.h"
#include "platform/net/socket_connection.h"
#include "platform/stop_signal.h"

namespace qftp::platform {

// Copyable; refers to the control connection, which must outlive it.
class ControlWatch {
 public:
  explicit ControlWatch(Connection& control)
      : connection_(dynamic_cast<SocketConnection*>(&control)),
        stop_(connection_ != nullptr ? connection_->stop_signal() : nullptr) {}

  // The control socket, kNoSocket when not watched (WaitForAny leaves it out).
  NativeSocket fd() const { return connection_ != nullptr ? connection_->fd() : kNoSocket; }
  // Null when not watched. Data sockets are tracked on it.
  const std::shared_ptr<StopSignal>& stop() const { return stop_; }
  bool Stopped() const { return stop_ != nullptr && stop_->Raised(); }
  // Received bytes wait in the connection's buffer, where a poll cannot see them.
  bool HasBufferedInput() const {
    return connection_ != nullptr && connection_->HasBufferedInput();
  }
  // Closed from either side, peer gone, or the server stopped.
  bool Closed() const { return connection_ != nullptr && !connection_->Connected(); }

 private:
  SocketConnection* connection_;  // null: nothing is watched
  std::shared_ptr<StopSignal> stop_;
};

}  // namespace qftp::platform
