// A TLS session on the server's side of a connected socket, and how each of
// its calls ends. TLS failures are values, never exceptions.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/connection.h"
#include "platform/net/fd_wait.h"
#include "platform/net/socket_api.h"
#include "platform/stop_signal.h"
#include "platform/tls/tls_context.h"

namespace qftp::platform {

struct TlsSessionState;

// How a TLS call ended.
enum class TlsOutcome {
  kDone,       // completed; Read: `bytes` (at least one) were read
  kClosed,     // Read: the peer ended the TLS session in order (close_notify)
  kTruncated,  // Read: the connection ended without the peer's close_notify,
               // so what came before may have been cut short
  kTimedOut,   // the deadline (Write: the write-idle bound) passed
  kStopped,    // the server's stop signal was raised
  kWatched,    // the watched descriptor became readable first
  kFailed,     // a protocol or socket error; the session cannot go on
};

struct TlsResult {
  TlsOutcome outcome = TlsOutcome::kDone;
  std::size_t bytes = 0;  // Read: bytes read; Write: bytes taken
  std::string error;      // what happened, unless kDone
  bool ok() const { return outcome == TlsOutcome::kDone; }
};

// The server's side of one TLS session over a connected, non-blocking socket.
//
// A control connection's stream draws a random session binding, and the
// server keeps the sessions it hands out (filed under that binding) for as
// long as the connection is open; its data connections are made with the
// same binding. A data connection resumes (TLS session resumption) only a
// session filed under its own binding, or under the binding of another open
// control connection with the same owner (SetOwner), so a data connection
// that Resumed() proves it comes from that client and no other. Data
// connections hand out no sessions of their own: a client that closes right
// after writing its data leaves no unread session ticket behind, which would
// make its host reset the connection and lose the last bytes in flight.
// Clients that resume a TLS 1.3 session once only get a new one on the
// control connection after each transfer instead (HandOutSession).
//
// Every wait goes through WaitForAny with the socket's stop signal: it ends
// at its bound, and at once when the server stops.
//
// Threads: one owning thread; Close() may also come from another thread
// while the owner keeps the object alive.
class TlsStream {
 public:
  // `socket` is connected, non-blocking, and tracked on a stop signal (not
  // null). `binding` empty: this is a control connection, and draws a fresh
  // binding; otherwise the SessionBinding() of the control connection this
  // data connection belongs to. Failures (the TLS library out of memory)
  // are reported by Handshake().
  TlsStream(TrackedSocket socket, std::shared_ptr<const TlsServerContext> context,
            std::string binding = {}, std::chrono::milliseconds write_timeout = kWriteIdleTimeout);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the server's side of the handshake until it completes, fails, the
  // deadline passes or the server stops. Call once, before anything else.
  TlsResult Handshake(const Deadline& deadline);

  // Reads up to out.size() decrypted bytes, waiting for at least one until
  // the deadline. When `watch` is a descriptor and becomes readable while
  // nothing has come, returns kWatched (a data connection watches its
  // control connection so).
  TlsResult Read(std::span<char> out, const Deadline& deadline, NativeSocket watch = kNoSocket);

  // Writes every byte, failing (kTimedOut) when no byte could be sent for
  // the write-idle bound. When `watch` becomes readable while the socket
  // cannot take more, returns kWatched with `bytes` taken so far; the TLS
  // library may hold the following bytes half sent, so the next Write must
  // offer them again, from the first byte not taken.
  TlsResult Write(std::string_view bytes, NativeSocket watch = kNoSocket);

  // Sends close_notify, waiting no longer than the deadline for the socket
  // to take it, and never for the peer's own close_notify. Nothing is sent
  // when no session was set up or it failed. The socket stays open until
  // the stream is destroyed.
  TlsResult Shutdown(const Deadline& deadline);

  // Decrypted bytes wait inside the stream, where a poll on fd() cannot see
  // them.
  bool HasBufferedInput() const;
  // The handshake resumed an earlier session of the same binding.
  bool Resumed() const;
  // The negotiated protocol: "TLS 1.3", "TLS 1.2"; "" before the handshake.
  std::string Protocol() const;
  // The binding data connections of this control connection are made with.
  const std::string& SessionBinding() const;
  // A control connection: queues one more session for the client, sent
  // with the next write (a TLS 1.3 ticket), for a client that resumes each
  // session only once. Nothing under TLS 1.2, where a session stays good.
  // The oldest sessions of a connection are forgotten beyond a few.
  void HandOutSession();
  // Who this stream's client is, in the caller's words (the engine: the
  // client's address and user; "" for nobody yet). A control connection's
  // sessions may then be resumed by the data connections of every open
  // control connection with the same owner; a data connection's stream may
  // resume them. Call a data connection's before its handshake; a control
  // connection's may change at any time (a new login).
  void SetOwner(const std::string& owner);
  NativeSocket fd() const;

  // Shuts the socket down both ways: a blocked call returns (kFailed). Any
  // thread; idempotent.
  void Close();

 private:
  struct Session;  // defined by each host's implementation
  // The part of the session every host has (tls_session_state.h), where the
  // accessors that need no TLS library are defined once.
  TlsSessionState& State() const;
  std::unique_ptr<Session> session_;
};

}  // namespace qftp::platform
