// TLS on the server's side of a connection: the server's certificate and key
// (one context shared by every session), a maker of self-signed
// certificates, and a TLS session over a connected socket.
//
// TLS failures are values, never exceptions: every call reports what went
// wrong in a text that ends with the TLS library's own reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection.h"
#include "platform/fd_wait.h"
#include "platform/socket_api.h"
#include "platform/stop_signal.h"

namespace qftp::platform {

// Why the program refuses TLS settings other than off at start, or null
// where it serves TLS. The Windows build's server side of the handshake has
// never run against a client (wine, where its tests run, has none), so it is
// built and tested as far as it goes but not offered.
#ifdef _WIN32
inline constexpr const char* kTlsServerRefusal =
    "TLS is not available in the Windows build: the system's TLS server could not be tested";
#else
inline constexpr const char* kTlsServerRefusal = nullptr;
#endif

// What loading a certificate and key gives: the context, or (null context)
// why there is none.
struct TlsContextLoad {
  std::shared_ptr<const TlsServerContext> context;
  std::string error;
};

// The server's certificate, key and TLS settings: at least TLS 1.2, TLS 1.3
// where the client has it, the TLS library's default secure ciphers, no
// compression, no renegotiation, and session resumption from the sessions
// the server keeps for its open control connections (a TLS 1.3 ticket or a
// TLS 1.2 session id names one). Thread-safe: one context serves every
// session at once.
class TlsServerContext {
 public:
  // Loads a PEM certificate file (the server's certificate first, any
  // intermediate certificates after it; the whole chain is sent to clients)
  // and a PEM private key file (not encrypted). Refuses, naming the file and
  // the reason: a file that cannot be read, one that holds no certificate or
  // no key, a key that does not belong to the certificate, a certificate
  // that has expired or is not valid yet.
  static TlsContextLoad Load(const std::string& certificate_path, const std::string& key_path);

  // The TLS library's objects; defined by each host's implementation.
  struct Host;
  explicit TlsServerContext(std::unique_ptr<Host> host);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  // SHA-256 of the server's certificate (DER), as upper-case hex pairs
  // joined by ":" ("AB:CD:..."), for users to compare with what their client
  // shows.
  const std::string& Fingerprint() const;

  const Host& host() const { return *host_; }

 private:
  std::unique_ptr<Host> host_;
};

// Makes a self-signed certificate for this server (ECDSA P-256, SHA-256,
// valid for ten years from now) and writes it and its key as PEM files,
// replacing files already there. `names` are the host names and IP address
// texts (IPv4 or IPv6) clients may reach the server by; each becomes a
// subject alternative name (addresses as IP addresses), and the first is also
// the subject's common name. The key file is owner-only (0600 on POSIX)
// from its creation on, and each file appears whole or not at all.
TlsStatus MakeSelfSignedCertificate(const std::vector<std::string>& names,
                                    const std::string& certificate_path,
                                    const std::string& key_path);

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
  // A write fails when no byte could be sent for this long (the client
  // stopped reading); as SocketConnection.
  static constexpr std::chrono::milliseconds kWriteIdleTimeout{300'000};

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
  std::unique_ptr<Session> session_;
};

}  // namespace qftp::platform
