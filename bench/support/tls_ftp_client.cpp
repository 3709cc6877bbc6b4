#include "support/tls_ftp_client.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "support/ftp_client.h"

namespace qftp::bench {
namespace {

// Bytes handed to one SSL_write_ex: OpenSSL cuts them into records itself.
constexpr std::size_t kWritePiece = 1 << 20;
// What one SSL_read_ex may return: never more than a record's plaintext, but
// a large buffer costs nothing.
constexpr std::size_t kReadPiece = 64 * 1024;
// With read-ahead, how much OpenSSL asks the socket for at once: many
// records per recv instead of two recvs (header, body) per record.
constexpr std::size_t kSocketReadBuffer = 256 * 1024;

std::string Reasons() {
  std::string text;
  while (const unsigned long error = ERR_get_error()) {
    char part[256];
    ERR_error_string_n(error, part, sizeof part);
    text += (text.empty() ? "" : "; ") + std::string(part);
  }
  return text.empty() ? "no reason given" : text;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + Reasons());
}

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* client = static_cast<TlsFtpClient*>(SSL_get_app_data(ssl));
  if (client == nullptr) return 0;
  client->KeepSession(ssl, session);
  return 1;
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// One context for every connection of the run: making one per session
// would be measured as part of each session.
SSL_CTX* ClientContext() {
  static const std::unique_ptr<SSL_CTX, ContextFree> context = [] {
    std::unique_ptr<SSL_CTX, ContextFree> made(SSL_CTX_new(TLS_client_method()));
    if (!made) Fail("SSL_CTX_new");
    SSL_CTX* ctx = made.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The certificate is the one the benchmark made; checking it would only
    // add the client's work to every session.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Servers that close data connections without close_notify end the
    // download all the same.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kSocketReadBuffer);
    // The tickets come to the callback, which keeps the control
    // connection's for its data connections.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    return made;
  }();
  return context.get();
}

// A TLS client session over `fd` (blocking, with socket timeouts), its
// handshake done, offering `resume` when not null.
SslPtr Connect(int fd, SSL_SESSION* resume, void* owner) {
  SslPtr ssl(SSL_new(ClientContext()));
  if (!ssl) Fail("SSL_new");
  SSL_set_app_data(ssl.get(), owner);
  if (SSL_set_fd(ssl.get(), fd) != 1) Fail("SSL_set_fd");
  if (resume != nullptr && SSL_set_session(ssl.get(), resume) != 1) Fail("SSL_set_session");
  if (SSL_connect(ssl.get()) != 1) Fail("TLS handshake");
  return ssl;
}

}  // namespace

TlsFtpClient::TlsFtpClient(std::uint16_t port, bool require_resumption)
    : control_fd_(ConnectLoopback(port)), require_resumption_(require_resumption) {
  const Reply greeting = ReadReply();
  if (greeting.code != 220) throw std::runtime_error("greeting: " + greeting.text);
  Expect("AUTH TLS", 234);
  if (HasUnreadBytes()) throw std::runtime_error("bytes after 234 before the handshake");
  control_ = Connect(control_fd_.get(), nullptr, this);
}

TlsFtpClient::~TlsFtpClient() = default;

void TlsFtpClient::KeepSession(SSL* ssl, SSL_SESSION* session) {
  // Tickets that come on data connections are dropped: the control
  // connection's session is the one every data connection must resume.
  // (A TLS 1.2 ticket comes during the control handshake, before control_
  // is set.)
  if (control_ && ssl != control_.get()) {
    SSL_SESSION_free(session);
    return;
  }
  session_.reset(session);
}

void TlsFtpClient::SendControl(const std::string& bytes) {
  if (!control_) {
    if (::send(control_fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("control send failed");
    }
    return;
  }
  std::size_t written = 0;
  if (SSL_write_ex(control_.get(), bytes.data(), bytes.size(), &written) != 1) {
    Fail("control write");
  }
}

std::size_t TlsFtpClient::ReceiveControl(char* out, std::size_t size) {
  if (control_) {
    std::size_t got = 0;
    if (SSL_read_ex(control_.get(), out, size, &got) != 1) Fail("control read");
    return got;
  }
  // Before AUTH TLS: the server sends nothing after a reply until the client
  // speaks again (after 234, its ClientHello), so no byte of the handshake
  // can be taken here.
  const ssize_t got = ::recv(control_fd_.get(), out, size, 0);
  if (got <= 0) throw std::runtime_error("control connection closed or timed out");
  return static_cast<std::size_t>(got);
}

void TlsFtpClient::ProtectData() {
  Expect("PBSZ 0", 200);
  Expect("PROT P", 200);
}

void TlsFtpClient::Quit() {
  Expect("QUIT", 221);
  SSL_shutdown(control_.get());
  char chunk[256];
  std::size_t got = 0;
  while (SSL_read_ex(control_.get(), chunk, sizeof chunk, &got) == 1) {
  }
  ERR_clear_error();
  control_.reset();
  control_fd_.Close();
}

std::string TlsFtpClient::Protocol() const {
  return control_ ? SSL_get_version(control_.get()) : "?";
}

std::string TlsFtpClient::Cipher() const {
  const SSL_CIPHER* cipher = control_ ? SSL_get_current_cipher(control_.get()) : nullptr;
  return cipher ? SSL_CIPHER_get_name(cipher) : "?";
}

std::string TlsFtpClient::KeyExchangeGroup() const {
  const int group = control_ ? SSL_get_negotiated_group(control_.get()) : 0;
  const char* name = group != 0 ? OBJ_nid2sn(group & ~TLSEXT_nid_unknown) : nullptr;
  return name ? name : "?";
}

UniqueFd TlsFtpClient::OpenPassive() {
  const Reply reply = Expect("PASV", 227);
  const PassiveAddress address = ParsePassiveReply(reply);
  if (address.host != 0x7F000001) {
    throw std::runtime_error("PASV names another host than 127.0.0.1: " + reply.text);
  }
  return ConnectLoopback(address.port);
}

SslPtr TlsFtpClient::StartData(UniqueFd& data) {
  if (!session_ && require_resumption_) {
    throw std::runtime_error("no TLS session of the control connection to resume");
  }
  SslPtr ssl = Connect(data.get(), session_.get(), this);
  ++data_connections_;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
  data_cipher_ =
      std::string(SSL_get_version(ssl.get())) + " " + (cipher ? SSL_CIPHER_get_name(cipher) : "?");
  if (SSL_session_reused(ssl.get()) != 1) {
    data_resumed_ = false;
    if (require_resumption_) {
      throw std::runtime_error("the data connection did not resume the control session");
    }
  }
  return ssl;
}

void TlsFtpClient::ExpectStart(const std::string& command_line) {
  const Reply start = Command(command_line);
  if (start.code != 150 && start.code != 125) {
    throw std::runtime_error(command_line + ": " + start.text);
  }
}

std::int64_t TlsFtpClient::Retrieve(const std::string& name) {
  Expect("TYPE I", 200);
  UniqueFd data = OpenPassive();
  ExpectStart("RETR " + name);
  SslPtr ssl = StartData(data);
  std::vector<char> buffer(kReadPiece);
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl.get(), buffer.data(), buffer.size(), &got) == 1) {
      total += static_cast<std::int64_t>(got);
      continue;
    }
    if (SSL_get_error(ssl.get(), 0) == SSL_ERROR_ZERO_RETURN) break;
    Fail("data read after " + std::to_string(total) + " bytes");
  }
  ssl.reset();
  data.Close();
  const Reply done = ReadReply();
  if (done.code != 226) throw std::runtime_error("RETR end: " + done.text);
  return total;
}

void TlsFtpClient::Store(const std::string& name, const char* bytes, std::int64_t size) {
  Expect("TYPE I", 200);
  UniqueFd data = OpenPassive();
  ExpectStart("STOR " + name);
  SslPtr ssl = StartData(data);
  for (std::int64_t offset = 0; offset < size;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kWritePiece));
    std::size_t written = 0;
    if (SSL_write_ex(ssl.get(), bytes + offset, piece, &written) != 1) {
      Fail("data write at " + std::to_string(offset));
    }
    offset += static_cast<std::int64_t>(written);
  }
  // The server learns that the upload is whole from close_notify; the
  // connection then ends once it has answered with its own (or closed).
  if (SSL_shutdown(ssl.get()) < 0) Fail("close_notify");
  ::shutdown(data.get(), SHUT_WR);
  char chunk[4096];
  std::size_t got = 0;
  while (SSL_read_ex(ssl.get(), chunk, sizeof chunk, &got) == 1) {
  }
  ERR_clear_error();
  ssl.reset();
  data.Close();
  const Reply done = ReadReply();
  if (done.code != 226) throw std::runtime_error("STOR end: " + done.text);
}

}  // namespace qftp::bench
