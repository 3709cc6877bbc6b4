// A connected TCP stream with buffered I/O: what a session reads its command
// lines from and writes its replies to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qftp::platform {

// Success, or what went wrong.
struct TlsStatus {
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

class TlsServerContext;

// A write fails when no byte could be sent for this long (the client stopped
// reading): the default bound of every control connection's writes, in clear
// or through TLS.
inline constexpr std::chrono::milliseconds kWriteIdleTimeout{300'000};

// The peer has closed the connection (or it was closed from the server side)
// while a read was waiting.
class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed() : std::runtime_error("The connection was closed.") {}
};

// A socket call failed for another reason; the message carries the host's text.
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One TCP connection. Owned by the thread of the session that uses it; only
// Close() may also be reached from the server's stopping thread (through the
// server's registry), so everything else is single-threaded.
class Connection {
 public:
  virtual ~Connection() = default;

  // Blocks until at least one byte is buffered, the connection closes, or the
  // server stops. A negative timeout waits without limit. Never spins.
  // Returns true when a byte can be taken without blocking.
  virtual bool WaitReadable(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) = 0;

  // Takes the next byte, waiting as WaitReadable() does.
  // Throws ConnectionClosed when no byte can come any more.
  virtual std::uint8_t ReadByte() = 0;

  // Takes up to out.size() bytes (at least one), waiting as WaitReadable()
  // does. Returns 0 when the connection has closed and nothing is buffered.
  virtual std::size_t ReadSome(std::span<char> out) = 0;

  // The bytes buffered and not yet taken, without waiting (none until
  // WaitReadable() has returned true). They stay until Consume() takes them,
  // so that a reader can stop in the middle, at the end of a line, without
  // copying them out first.
  virtual std::string_view Buffered() const = 0;
  // Takes the first `count` bytes of Buffered(); at most all of them.
  virtual void Consume(std::size_t count) = 0;

  // Writes every byte, in one call where the host allows. Throws SocketError
  // (or ConnectionClosed when the peer is gone).
  virtual void Write(std::string_view bytes) = 0;

  // Whether the connection is still open from our side and not known closed
  // by the peer.
  virtual bool Connected() const = 0;

  // Closes from the server side. Idempotent. A blocked WaitReadable returns.
  virtual void Close() = 0;

  // Sleeps for the given time, returning early (true) when the server stops.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration) = 0;
  // Whether the server is stopping, without waiting.
  virtual bool ServerStopping() const = 0;

  // Addresses as text: dotted decimal for IPv4, compressed form for IPv6
  // (an IPv4-mapped IPv6 peer is shown in its IPv4 form).
  virtual std::string PeerAddress() const = 0;
  virtual std::uint16_t PeerPort() const = 0;
  virtual std::string LocalAddress() const = 0;
  virtual std::uint16_t LocalPort() const = 0;
  virtual bool IsIPv6() const = 0;

  // Switches the connection to TLS in place: runs the server's side of the
  // handshake, bounded by `timeout` and ended at once by the server's stop.
  // From then on every read and write goes through TLS. Refused when TLS is
  // already on, or when received bytes wait unread (they came in clear
  // before the handshake, and would otherwise be taken as protected). On
  // failure the connection cannot be used any more.
  virtual TlsStatus StartTls(std::shared_ptr<const TlsServerContext> context,
                             std::chrono::milliseconds timeout) = 0;
  virtual bool TlsActive() const = 0;
  // "TLS 1.3", "TLS 1.2"; "" without TLS.
  virtual std::string TlsProtocol() const = 0;
  // What this control connection's data connections are to be made with
  // (TlsStream::SessionBinding); "" without TLS.
  virtual std::string TlsSessionBinding() const = 0;
  // Who the client is (TlsStream::SetOwner): the data connections of every
  // control connection with the same owner may resume this one's TLS
  // sessions. Nothing without TLS.
  virtual void SetTlsOwner(const std::string& owner) { (void)owner; }
  // TlsStream::HandOutSession: after each protected transfer, so that the
  // next data connection has a session to resume. Nothing without TLS.
  virtual void HandOutTlsSession() {}
};

}  // namespace qftp::platform
