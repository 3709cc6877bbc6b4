// Connection over a connected TCP socket, on either host's socket API.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/connection.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_or_tls.h"
#include "platform/stop_signal.h"
#include "platform/tls/tls_stream.h"

namespace qftp::platform {

// Threads: made on whichever thread accepted or connected the socket, then
// used by one owning thread. Close() may also come from another thread as
// long as the object outlives the call. The server's stop signal reaches the
// connection through `stop`: its descriptor ends blocked waits, and its
// tracking shuts the socket down, which ends blocked writes.
class SocketConnection final : public Connection {
 public:
  static constexpr std::size_t kBufferSize = 16 * 1024;

  // Takes a connected, blocking socket and records both ends' addresses:
  // the peer's is `peer` when given (the accept's, which a connection reset
  // before it was taken still has), read from the socket otherwise.
  // `stop` must not be null.
  SocketConnection(UniqueSocket socket, std::shared_ptr<StopSignal> stop,
                   std::chrono::milliseconds write_timeout = kWriteIdleTimeout,
                   std::optional<SocketAddress> peer = std::nullopt);

  bool WaitReadable(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) override;
  std::uint8_t ReadByte() override;
  std::size_t ReadSome(std::span<char> out) override;
  std::string_view Buffered() const override;
  void Consume(std::size_t count) override;
  void Write(std::string_view bytes) override;
  bool Connected() const override;
  // Shuts the socket down both ways: the peer sees the end of the stream at
  // once; the socket itself is closed when the connection is destroyed.
  void Close() override;
  bool SleepUnlessStopped(std::chrono::milliseconds duration) override;
  bool ServerStopping() const override { return stop_->Raised(); }

  std::string PeerAddress() const override { return peer_address_; }
  std::uint16_t PeerPort() const override { return peer_port_; }
  std::string LocalAddress() const override { return local_address_; }
  std::uint16_t LocalPort() const override { return local_port_; }
  bool IsIPv6() const override { return ipv6_; }

  TlsStatus StartTls(std::shared_ptr<const TlsServerContext> context,
                     std::chrono::milliseconds timeout) override;
  bool TlsActive() const override { return tls_active_; }
  std::string TlsProtocol() const override;
  std::string TlsSessionBinding() const override;
  void SetTlsOwner(const std::string& owner) override;
  void HandOutTlsSession() override;

  // The stop signal this connection wakes on; data connections opened for
  // this session are to share it.
  const std::shared_ptr<StopSignal>& stop_signal() const { return stop_; }
  // The socket, for waits that watch it beside a data connection.
  NativeSocket fd() const { return fd_; }
  // Whether received bytes wait, in the buffer or (with TLS) decrypted in
  // the TLS session: a poll on fd() cannot see them.
  bool HasBufferedInput() const {
    return HasBuffered() || (tls_active_ && link_.Tls()->HasBufferedInput());
  }

 private:
  bool HasBuffered() const { return begin_ < end_; }
  bool WaitReadableTls(std::chrono::milliseconds timeout);
  void WriteTls(std::string_view bytes);

  SocketOrTls link_;
  std::shared_ptr<StopSignal> stop_;
  NativeSocket fd_;
  bool tls_active_ = false;  // the handshake completed
  std::chrono::milliseconds write_timeout_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool peer_gone_ = false;  // End of stream, reset or broken pipe seen.

  std::string peer_address_;
  std::uint16_t peer_port_ = 0;
  std::string local_address_;
  std::uint16_t local_port_ = 0;
  bool ipv6_ = false;
};

}  // namespace qftp::platform
