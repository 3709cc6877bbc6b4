// The other side for the TLS tests: an OpenSSL client over a blocking
// loopback socket whose every read and write is bounded, and certificates
// made to order (outdated ones included).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_context.h"
#include "platform/unique_fd.h"

namespace qftp::test {

struct SessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

class TlsClient {
 public:
  // Connected over TCP to 127.0.0.1:`port`, whose listener queues the
  // connection at once; TLS starts with Handshake(). `version` pins the
  // protocol (TLS1_2_VERSION, TLS1_3_VERSION); 0 offers both. Without
  // `tickets` a TLS 1.2 session is resumed by its id, from the server's
  // session cache. Throws std::runtime_error.
  explicit TlsClient(std::uint16_t port, int version = 0, bool tickets = true);
  // Over a connection already made (the server's active data connection).
  explicit TlsClient(platform::UniqueFd connected, int version = 0, bool tickets = true);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // The client's handshake, offering `resume` when not null. Throws
  // std::runtime_error with OpenSSL's reasons.
  void Handshake(SSL_SESSION* resume = nullptr);
  void Send(std::string_view bytes);
  // Bytes on the bare socket, outside TLS (a client that speaks none).
  void SendPlain(std::string_view bytes);
  // Exactly `count` bytes; throws on anything else.
  std::string Receive(std::size_t count);
  // One line, its CR LF included: over TLS, or on the bare socket (read
  // byte by byte, so that nothing of a following handshake is taken).
  std::string ReceiveLine();
  std::string ReceivePlainLine();
  // Bare bytes until the connection ends (or the read bound passes).
  std::string ReceivePlainToEnd();
  // Reads until the session ends and returns how (SSL_get_error:
  // SSL_ERROR_ZERO_RETURN after the server's close_notify, which is
  // answered with the client's own, as clients do: a session freed without
  // it is marked as not to be resumed again).
  int ReadToEnd();
  // Everything until the session ends; `how` as ReadToEnd's result.
  std::string ReceiveToEnd(int& how);
  void SendCloseNotify();
  // Ends the connection (the server reads the end of the stream) with no
  // close_notify.
  void EndWithoutCloseNotify();

  // The session to resume later. Under TLS 1.3 the server's tickets come
  // after the handshake: read something from the server first.
  SessionPtr Session() const;
  // Sessions the server handed out on this connection (tickets under
  // TLS 1.3) that the client has read so far.
  int SessionsReceived() const { return sessions_received_; }
  bool Resumed() const;
  int PeerChainLength() const;
  // The negotiated protocol as OpenSSL names it ("TLSv1.3").
  std::string Protocol() const;

 private:
  struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  void Setup(int version, bool tickets);

  static int CountSession(SSL* ssl, SSL_SESSION* session);

  int sessions_received_ = 0;
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  platform::UniqueFd socket_;
  std::unique_ptr<SSL, SslFree> ssl_;  // after socket_: freed first
};

// A loopback listener on an ephemeral port for the server's active data
// connections, handed over as TLS clients not yet handshaken.
class TlsDataListener {
 public:
  TlsDataListener();
  std::uint16_t Port() const { return port_; }
  // The next connection, waiting 10 s at most; throws std::runtime_error.
  std::unique_ptr<TlsClient> Accept(int version = 0);

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A P-256 key and a self-signed certificate for it, valid from `from` to
// `until` (offsets from now), as PEM texts.
struct PemPair {
  std::string certificate;
  std::string key;
};
PemPair MakePemPair(std::chrono::seconds from, std::chrono::seconds until);

// A server context on a self-signed certificate for 127.0.0.1, made as
// `folder` + "server.crt" and "server.key" (the folder must outlive the
// tests that use it). Throws
// std::runtime_error when either step fails.
std::shared_ptr<const platform::TlsServerContext> MakeServerContext(const std::string& folder);

// One whole reply over TLS: every line up to the one whose code is
// followed by a blank.
std::string ReadTlsReply(TlsClient& client);
// Sends one command line over TLS and reads its whole reply.
std::string ExchangeTls(TlsClient& client, const std::string& line);

}  // namespace qftp::test
