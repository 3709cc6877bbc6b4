// The host's connected data stream over a non-blocking TCP socket.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/control_watch.h"
#include "platform/net/data_connection.h"
#include "platform/net/socket_or_tls.h"
#include "platform/net/socket_to_file.h"
#include "platform/stop_signal.h"
#include "platform/tls/tls_stream.h"

namespace qftp::platform {

// Session thread, except Close() (see DataConnection).
class HostDataConnection final : public DataConnection {
 public:
  // `socket` is connected and non-blocking, tracked on the control's stop.
  // `peer_address` is the one the accept or the connect used: read from the
  // socket later, a connection the peer has already reset has none.
  HostDataConnection(TrackedSocket socket, ControlWatch control, std::chrono::milliseconds idle,
                     std::string peer_address);

  MoveResult Send(std::string_view bytes) override;
  MoveResult SendFile(const File& file, std::int64_t offset, std::size_t count) override;
  MoveResult Receive(std::span<char> out) override;
  MoveResult ReceiveIntoFile(const File& file, std::int64_t offset, std::size_t count) override;
  TlsStatus StartTls(std::shared_ptr<const TlsServerContext> context, const std::string& binding,
                     const std::string& owner, std::chrono::milliseconds timeout) override;
  bool Resumed() const override;
  void EndTls(std::chrono::milliseconds timeout) override;
  void ForgetControl() override { control_forgotten_ = true; }
  bool Connected() const override;
  void Close() override;
  std::string PeerAddress() const override { return peer_address_; }

 private:
  // Repeats `attempt` (a non-blocking call: bytes moved, 0, or -1 with
  // errno) until it moves a byte, returns 0 (reported as `at_zero`), or the
  // control connection has input while the socket waits for `events`.
  template <typename Attempt>
  MoveResult Move(short events, MoveStatus at_zero, Attempt attempt);
  [[noreturn]] void Fail(const std::string& text);
  // The moves once TLS is on: through the TLS stream, which watches the
  // control connection the same way.
  MoveResult SendTls(std::string_view bytes);
  MoveResult ReceiveTls(std::span<char> out);
  // A TLS wait ended without moving a byte: the move's result, or a throw.
  MoveResult NotMoved(const TlsResult& result);
  // The control connection as far as it is still watched (ForgetControl).
  bool ControlInput() const { return !control_forgotten_ && control_.HasBufferedInput(); }
  bool ControlClosed() const { return !control_forgotten_ && control_.Closed(); }
  NativeSocket ControlFd() const { return control_forgotten_ ? kNoSocket : control_.fd(); }

  SocketOrTls link_;
  NativeSocket fd_;
  // Downloads from a file pass through here on their way into TLS records,
  // and protected uploads on their way into a file.
  std::vector<char> file_buffer_;
  // Plain uploads into a file.
  SocketToFile to_file_;
  ControlWatch control_;
  const std::chrono::milliseconds idle_;
  // Time spent waiting since the last byte moved; the idle bound applies to
  // it, so that time the caller spends between calls is not counted.
  std::chrono::steady_clock::duration waited_{};
  bool failed_ = false;
  bool ended_ = false;  // The peer's orderly end was received.
  bool control_forgotten_ = false;
  std::string peer_address_;
};

}  // namespace qftp::platform
