// An FTP client over TLS for the benchmarks: explicit TLS (AUTH TLS) on one
// control connection on loopback, passive data connections under PROT P that
// offer to resume the control connection's TLS session, as careful clients do
// (and as servers that demand session reuse require). Built to cost the client as
// little as OpenSSL allows: no certificate check, large socket reads, one
// context for every connection, downloads decrypted and dropped, uploads
// encrypted straight from a mapped file. Every wait is bounded by a socket
// timeout. Failures throw std::runtime_error with OpenSSL's reasons.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/ftp_control.h"
#include "support/unique_fd.h"

namespace qftp::bench {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class TlsFtpClient final : public FtpControl {
 public:
  // Connects to 127.0.0.1:port, reads the greeting (220), sends AUTH TLS
  // (234) and completes the handshake. With `require_resumption`, a data
  // connection that the server did not resume fails; without it (a server
  // that resumes no session), the data connection makes a full handshake.
  explicit TlsFtpClient(std::uint16_t port, bool require_resumption = true);
  ~TlsFtpClient();
  TlsFtpClient(const TlsFtpClient&) = delete;
  TlsFtpClient& operator=(const TlsFtpClient&) = delete;

  // Reading Login()'s replies also takes in the session tickets a TLS 1.3
  // server sends after its handshake.

  // PBSZ 0 and PROT P: every later data connection is protected.
  void ProtectData();
  // QUIT, 221, then close_notify and a wait for the server's end.
  void Quit();

  // TYPE I, PASV, RETR under PROT P: decrypts and drops everything; returns
  // the byte count once the final 226 has arrived.
  std::int64_t Retrieve(const std::string& name);
  // TYPE I, PASV, STOR under PROT P of `size` bytes at `bytes`, ended with
  // close_notify; returns once the final 226 has arrived.
  void Store(const std::string& name, const char* bytes, std::int64_t size);

  // The control connection's protocol and cipher ("TLSv1.3",
  // "TLS_AES_256_GCM_SHA384").
  std::string Protocol() const;
  std::string Cipher() const;
  // The last protected data connection's protocol and cipher, as above;
  // empty before the first.
  const std::string& DataCipher() const { return data_cipher_; }
  // The key exchange's group ("X25519", "prime256v1").
  std::string KeyExchangeGroup() const;
  // Every protected data connection so far resumed the control session.
  bool DataResumed() const { return data_resumed_; }
  // How many protected data connections were opened.
  int DataConnections() const { return data_connections_; }

  // The ticket callback's way in; not for callers.
  void KeepSession(SSL* ssl, SSL_SESSION* session);

 private:
  struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
  };
  // A protected data connection on the port of a fresh PASV, TCP only: the
  // handshake waits for the command's 150.
  UniqueFd OpenPassive();
  // The client's handshake on the data connection, offering the control
  // session when there is one; fails unless the server resumed it, when
  // that is required.
  SslPtr StartData(UniqueFd& data);
  void ExpectStart(const std::string& command_line);
  // Plain before AUTH TLS, under TLS after it.
  void SendControl(const std::string& bytes) override;
  std::size_t ReceiveControl(char* out, std::size_t size) override;

  UniqueFd control_fd_;
  SslPtr control_;  // after control_fd_: freed first
  std::unique_ptr<SSL_SESSION, SessionFree> session_;
  bool require_resumption_ = true;
  bool data_resumed_ = true;
  int data_connections_ = 0;
  std::string data_cipher_;
};

}  // namespace qftp::bench
