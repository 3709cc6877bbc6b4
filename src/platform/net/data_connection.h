// Data connections of a session: the passive listener a client connects to,
// the outgoing connection for active mode, and the connected stream both
// give. The engine receives them through DataConnector, so that tests can
// put a fault-injecting fake in the host's place.
//
// Every wait here is bounded and also ends at once when the server stops or
// the session's control connection closes (the control connection named at
// creation, which must outlive everything made for it). Everything runs on
// the session's thread; only Close() may also come from the server's stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/net/connection.h"

namespace qftp::platform {

class File;
class TlsServerContext;

// Opening, accepting, connecting or moving data failed; what() is the text
// to show ("Accept timed out.", "Could not bind socket. Address and port are
// already in use.", the host's reason).
class DataConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A passive listener's accept bound passed ("Accept timed out."), as
// distinct from the other reasons an accept fails.
class AcceptTimedOut : public DataConnectionError {
 public:
  AcceptTimedOut() : DataConnectionError("Accept timed out.") {}
};

// No byte could be moved for the whole idle bound: the peer stopped reading
// or sending without closing.
inline constexpr std::chrono::seconds kDataIdleTimeout{300};
// How long a passive listener waits for the client's connection, and an
// outgoing connection for the client to answer: the timeouts for the engine
// to pass, and the connector's default caps.
inline constexpr std::chrono::seconds kDataAcceptTimeout{60};
inline constexpr std::chrono::seconds kDataConnectTimeout{60};

// The bounds a connector applies; tests shorten them. `accept` and `connect`
// cap whatever timeout the caller passes (a negative one included).
struct DataTimeouts {
  std::chrono::milliseconds idle = kDataIdleTimeout;
  std::chrono::milliseconds accept = kDataAcceptTimeout;
  std::chrono::milliseconds connect = kDataConnectTimeout;
};

// What a bounded move reports besides the bytes it moved.
enum class MoveStatus {
  kMoved,         // at least one byte moved
  kEnd,           // receiving: the peer closed its side in order
  kControlInput,  // nothing moved yet, and the control connection has input
};

struct MoveResult {
  MoveStatus status = MoveStatus::kMoved;
  std::size_t bytes = 0;
};

// One connected data stream. Sends and receives wait for the socket together
// with the control connection, so that a command sent during a stalled
// transfer is seen at once (kControlInput). Every failure is a
// DataConnectionError: no progress for the idle bound (time spent waiting
// inside these calls, summed until a byte moves), the server's stop, the
// peer's reset or broken pipe, a call after Close(), and the control
// connection found closed while the data stream stalls. ConnectionClosed is
// never thrown here, so that it keeps meaning the control connection.
//
// kControlInput is reported only while the data socket itself is not ready:
// ready data always moves first. The caller must then take the control input
// (PollControl), or the next call reports it again at once.
class DataConnection {
 public:
  virtual ~DataConnection() = default;

  // Sends up to bytes.size() bytes (at least one unless kControlInput).
  virtual MoveResult Send(std::string_view bytes) = 0;
  // Sends up to `count` bytes of `file` from `offset` without copying them
  // through the program (at least one unless kControlInput). A protected
  // connection reads them into a buffer of `count` bytes first: `count` is
  // a piece, never a whole file. A file shorter
  // than offset + count ends the piece early (bytes may be 0 then, kMoved).
  virtual MoveResult SendFile(const File& file, std::int64_t offset, std::size_t count) = 0;
  // Receives up to out.size() bytes (at least one unless kEnd or
  // kControlInput).
  virtual MoveResult Receive(std::span<char> out) = 0;
  // Receives up to `count` bytes straight into `file` at `offset` (at its
  // end when it was opened for appending) without copying them through the
  // program where the host allows it (at least one unless kEnd or
  // kControlInput). Every byte received is in the file on return. A failure
  // of the file throws FileError, not DataConnectionError.
  virtual MoveResult ReceiveIntoFile(const File& file, std::int64_t offset, std::size_t count) = 0;

  // Switches the connection to TLS, the server's side, before any data
  // moves: `binding` is the control connection's TlsSessionBinding() and
  // `owner` who its client is (TlsStream::SetOwner), so that only that
  // client can resume its sessions. Bounded by
  // `timeout`, ended at once by the server's stop. From then on every move
  // goes through TLS (downloads from a file are read into memory and sent
  // as TLS records), and an end of the stream without the peer's
  // close_notify is a failure, never the end of the data. On failure the
  // connection cannot be used any more. Without TLS on the host, a failure.
  virtual TlsStatus StartTls(std::shared_ptr<const TlsServerContext> context,
                             const std::string& binding, const std::string& owner,
                             std::chrono::milliseconds timeout) {
    (void)context;
    (void)binding;
    (void)owner;
    (void)timeout;
    return {"TLS is not available on this data connection."};
  }
  // The handshake resumed a TLS session of the client's control
  // connections.
  virtual bool Resumed() const { return false; }
  // With TLS: sends close_notify, waiting for the socket to take it no
  // longer than `timeout` (never for the peer's answer), so that the peer
  // sees an orderly end of the data (or of the session it ended itself).
  // Nothing without TLS or after a failure.
  virtual void EndTls(std::chrono::milliseconds timeout) { (void)timeout; }

  // The client said goodbye (QUIT) while its data still comes: from now on
  // the control connection is no longer watched, and its end does not fail
  // a stalled move; the data connection's own end, the idle bound and the
  // server's stop still end it.
  virtual void ForgetControl() {}

  // Open from our side and no failure or end seen yet.
  virtual bool Connected() const = 0;
  // Closes in order (the peer sees the end of the data after every byte
  // already sent) and wakes a move waiting on another thread, which then
  // fails. Idempotent. The only call that may come from another thread (the
  // server's stop) while the owner keeps the object alive.
  virtual void Close() = 0;

  virtual std::string PeerAddress() const = 0;
};

// What a bounded accept reports.
enum class AcceptStatus {
  kAccepted,      // `connection` holds the client's data connection
  kControlInput,  // no connection yet, and the control connection has input
};

struct AcceptResult {
  AcceptStatus status = AcceptStatus::kAccepted;
  std::unique_ptr<DataConnection> connection;  // null unless kAccepted
};

// The listener for one passive data connection, bound and listening
// (backlog 1) from creation. It is one-shot by its owner's hand: taking a
// connection does not stop the listening, so that the owner can refuse a
// connection from the wrong peer and wait on; once it keeps one, it calls
// Close() (or destroys the listener) to release the port.
class PassiveListener {
 public:
  virtual ~PassiveListener() = default;

  virtual std::string LocalAddress() const = 0;
  virtual std::uint16_t LocalPort() const = 0;

  // Waits for one incoming connection at most `timeout`, and never beyond
  // the connector's accept bound counted from the first call: every later
  // call shares what is left of that bound. A connection already waiting is
  // taken first; the listener keeps listening after it (see above). When
  // the control connection has input instead (a command arriving, bytes
  // already buffered, or its peer's end of stream), returns kControlInput
  // and keeps listening, so that the caller can take the input (until it
  // does, every call returns so at once) and call again with the time it
  // has left. Throws AcceptTimedOut when the time is up; DataConnectionError
  // with another text when the control connection is closed or the server
  // stopped. A throw closes the listening socket.
  virtual AcceptResult Accept(std::chrono::milliseconds timeout) = 0;

  // Stops listening and releases the port. Idempotent.
  virtual void Close() = 0;
};

// Where bound ports come from: `port` 0 with both range ends non-zero tries
// every port of the range, from a random one of them round to the one below
// it, so that the port a set-up will get cannot be guessed.
struct PassivePorts {
  std::uint16_t port = 0;
  std::uint16_t range_min = 0;
  std::uint16_t range_max = 0;
};

// Makes data connections for one session. Session thread.
class DataConnector {
 public:
  virtual ~DataConnector() = default;

  // Binds and listens on `address` (a local address in text form), with
  // SO_REUSEADDR so that a port whose last connection is still closing binds
  // at once. Throws DataConnectionError: "Could not bind socket. Address
  // and port are already in use.", "Invalid Port Range (%d - %d)" (range
  // high below low) or "Can not bind in port range (%d - %d)".
  virtual std::unique_ptr<PassiveListener> Listen(const std::string& address,
                                                  const PassivePorts& ports) = 0;

  // Connects to `address` (a numeric literal):`port` without blocking beyond
  // `timeout` (never beyond the connector's connect bound); the host picks
  // the local end. Throws DataConnectionError with the host's reason
  // ("Connection refused"), "Connect timed out.", or another text when the
  // control connection closed or the server stopped.
  virtual std::unique_ptr<DataConnection> Connect(const std::string& address, std::uint16_t port,
                                                  std::chrono::milliseconds timeout) = 0;
};

// The host's data connections for the session whose control connection is
// `control` (a connection the host's TcpServer made; its stop signal and
// descriptor end every wait, and every data socket is shut down by that
// stop). Any other Connection works too, without control or stop watching.
// `control` must outlive the connector and everything it makes.
std::unique_ptr<DataConnector> MakeHostDataConnector(Connection& control,
                                                     const DataTimeouts& timeouts = {});

// How the engine obtains a connector for a session, so that tests can hand it
// a fake; MakeHostDataConnector with default bounds in the program.
using DataConnectorFactory = std::function<std::unique_ptr<DataConnector>(Connection&)>;

}  // namespace qftp::platform
