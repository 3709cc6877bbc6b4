// A connected socket that may switch to TLS in place, as a control
// connection does after AUTH and a data connection after PROT P.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/stop_signal.h"
#include "platform/tls/tls_stream.h"

namespace qftp::platform {

// The socket moves into the TLS stream when TLS starts; Close() reaches
// whichever holds it. Threads: the owner's, except Close() and Closed().
class SocketOrTls {
 public:
  explicit SocketOrTls(TrackedSocket socket) : socket_(std::move(socket)), fd_(socket_.fd()) {}

  // The socket, the same before and after the switch.
  NativeSocket fd() const { return fd_; }

  // The TLS stream once SwitchToTls has made it; null before.
  TlsStream* Tls() const { return tls_.get(); }

  // Moves the socket into a TLS stream made with these arguments (as
  // TlsStream's constructor takes them). False, and nothing made, once
  // Close() was called.
  bool SwitchToTls(std::shared_ptr<const TlsServerContext> context, std::string binding,
                   std::chrono::milliseconds write_timeout);

  // Shuts the socket down both ways, through the TLS stream once there is
  // one; the descriptor is closed with this object. Any thread; idempotent.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  TrackedSocket socket_;
  NativeSocket fd_;
  // Made under mutex_, so that a Close() from another thread reaches
  // whichever of socket_ and tls_ holds the socket.
  std::unique_ptr<TlsStream> tls_;
  std::mutex mutex_;
  std::atomic<bool> closed_{false};
};

}  // namespace qftp::platform
