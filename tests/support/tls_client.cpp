/*
 * Drives the client end of a TLS connection over a blocking socket, and makes the certificates and
 * server contexts that tests need. Both constructors end in Setup, which ties an SSL object to the
 * socket; no TLS byte flows before Handshake, so the plain calls can first hold a cleartext
 * exchange on the same descriptor. A failed handshake, read or write throws through Fail, while
 * the calls that read to the end report the ending as a value. The listener turns accepted
 * connections into the same kind of client.
 */
#include "support/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qftp::test {
namespace {

// Bounds every blocking call of the client, so that a broken server fails a
// test instead of hanging it.
constexpr timeval kCallBound{10, 0};

// Popping the entries also empties the thread's error queue, which SSL_get_error consults, so an
// old failure cannot colour a later result. With nothing queued the text ends in "()".
[[noreturn]] void Fail(const std::string& what) {
  std::string reasons;
  while (const unsigned long error = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(error);
    reasons += std::string(reasons.empty() ? "" : ": ") + (reason != nullptr ? reason : "?");
  }
  throw std::runtime_error("TlsClient: " + what + " (" + reasons + ")");
}

// Makes a C free function part of the deleter's type, so the unique_ptr stores no function
// pointer. The function must return void, which is why the BIO below uses BIO_free_all and not
// BIO_free.
template <typename T, void (*kFree)(T*)>
struct Freer {
  void operator()(T* object) const { kFree(object); }
};

}  // namespace

TlsClient::TlsClient(std::uint16_t port, int version, bool tickets)
    : context_(SSL_CTX_new(TLS_client_method())),
      socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!context_ || !socket_.valid()) Fail("setup");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("TlsClient: connect: ") + std::strerror(errno));
  }
  Setup(version, tickets);
}

TlsClient::TlsClient(platform::UniqueFd connected, int version, bool tickets)
    : context_(SSL_CTX_new(TLS_client_method())), socket_(std::move(connected)) {
  if (!context_ || !socket_.valid()) Fail("setup");
  Setup(version, tickets);
}

void TlsClient::Setup(int version, bool tickets) {
  // The tests' certificates are self-signed; what is checked here is the
  // server's side, not the client's trust.
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
  if (!tickets) SSL_CTX_set_options(context_.get(), SSL_OP_NO_TICKET);
  // Sessions are counted as they come and kept by the tests themselves.
  SSL_CTX_set_session_cache_mode(context_.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // OpenSSL runs this callback for a client only while SSL_SESS_CACHE_CLIENT is set in the cache
  // mode.
  SSL_CTX_sess_set_new_cb(context_.get(), CountSession);
  if (version != 0) {
    SSL_CTX_set_min_proto_version(context_.get(), version);
    SSL_CTX_set_max_proto_version(context_.get(), version);
  }
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &kCallBound, sizeof kCallBound);
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &kCallBound, sizeof kCallBound);
  // SSL_new copies the verify mode, options and protocol limits from the context, so they must all
  // be set by now.
  ssl_.reset(SSL_new(context_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) Fail("SSL_new");
  // The callback's way back to this object. It holds the bare address, so the client must not move
  // in memory; the deleted copy operations see to that.
  SSL_set_app_data(ssl_.get(), this);
}

// Returning 0 tells OpenSSL that no reference to the session was kept; returning 1 without storing
// it would leak the session.
int TlsClient::CountSession(SSL* ssl, SSL_SESSION* /*session*/) {
  ++static_cast<TlsClient*>(SSL_get_app_data(ssl))->sessions_received_;
  return 0;
}

TlsClient::~TlsClient() = default;

void TlsClient::Handshake(SSL_SESSION* resume) {
  // The offer travels in the ClientHello, so the session is set before SSL_connect. A server that
  // declines it still completes a full handshake; Resumed() tells the two apart. The caller keeps
  // its own reference to the session.
  if (resume != nullptr && SSL_set_session(ssl_.get(), resume) != 1) Fail("SSL_set_session");
  if (SSL_connect(ssl_.get()) != 1) Fail("handshake");
}

void TlsClient::Send(std::string_view bytes) {
  // Advancing by the count written stays right even if a call takes only part of the bytes; an
  // empty text sends nothing.
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1) Fail("write");
    bytes.remove_prefix(written);
  }
}

void TlsClient::SendPlain(std::string_view bytes) {
  // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end the test
  // process.
  if (::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error(std::string("TlsClient: send: ") + std::strerror(errno));
  }
}

std::string TlsClient::Receive(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  // A read may return less than asked, for instance one record's worth: for 10 bytes sent as
  // records of 4 and 6, `have` goes 0, 4, 10.
  while (have < count) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl_.get(), bytes.data() + have, count - have, &got) != 1) Fail("read");
    have += got;
  }
  return bytes;
}

std::string TlsClient::ReceiveLine() {
  std::string line;
  while (!line.ends_with('\n')) line += Receive(1);
  return line;
}

std::string TlsClient::ReceivePlainLine() {
  std::string line;
  while (!line.ends_with('\n')) {
    char byte = 0;
    const ssize_t got = ::recv(socket_.get(), &byte, 1, 0);
    // 0 is the peer's end of stream, -1 an error or the passed time bound.
    if (got != 1) {
      throw std::runtime_error("TlsClient: plain line cut off after \"" + line + "\"");
    }
    line += byte;
  }
  return line;
}

std::string TlsClient::ReceivePlainToEnd() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string TlsClient::Protocol() const {
  return SSL_get_version(ssl_.get());
}

int TlsClient::ReadToEnd() {
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    const int ret = SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got);
    if (ret != 1) {
      // Asked before ERR_clear_error, because the answer depends on the error queue. Only a clean
      // end is answered: SSL_shutdown must not follow a fatal error.
      const int error = SSL_get_error(ssl_.get(), ret);
      if (error == SSL_ERROR_ZERO_RETURN) SSL_shutdown(ssl_.get());
      ERR_clear_error();
      return error;
    }
  }
}

std::string TlsClient::ReceiveToEnd(int& how) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    std::size_t got = 0;
    const int ret = SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got);
    if (ret != 1) {
      how = SSL_get_error(ssl_.get(), ret);
      if (how == SSL_ERROR_ZERO_RETURN) SSL_shutdown(ssl_.get());
      ERR_clear_error();
      return bytes;
    }
    bytes.append(buffer, got);
  }
}

void TlsClient::SendCloseNotify() {
  // 0 means that our close_notify is out and the server's has not been seen yet, which is enough
  // here.
  if (SSL_shutdown(ssl_.get()) < 0) Fail("shutdown");
}

void TlsClient::EndWithoutCloseNotify() {
  // Half-closed rather than closed: closing with the server's tickets unread
  // would reset the connection instead of ending it.
  ::shutdown(socket_.get(), SHUT_WR);
}

SessionPtr TlsClient::Session() const {
  // get1 adds a reference, so the session may outlive this client.
  return SessionPtr(SSL_get1_session(ssl_.get()));
}

bool TlsClient::Resumed() const {
  return SSL_session_reused(ssl_.get()) == 1;
}

// On the client side the chain includes the server's own certificate: a lone self-signed one
// counts 1.
int TlsClient::PeerChainLength() const {
  const STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
  return chain != nullptr ? sk_X509_num(chain) : 0;
}

// The port stays 0, so the kernel picks a free one and getsockname reads it back. Listening starts
// here, so the server can connect before Accept is called.
TlsDataListener::TlsDataListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!socket_.valid() ||
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.get(), 1) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("TlsDataListener: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

std::unique_ptr<TlsClient> TlsDataListener::Accept(int version) {
  pollfd ready{socket_.get(), POLLIN, 0};
  // The listening socket has no timeout of its own; without this poll accept4 could block forever.
  if (::poll(&ready, 1, 10'000) != 1) throw std::runtime_error("TlsDataListener: no connection");
  platform::UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) {
    throw std::runtime_error(std::string("TlsDataListener: accept: ") + std::strerror(errno));
  }
  return std::make_unique<TlsClient>(std::move(accepted), version);
}

// Offsets may be negative: from -7200 s until -3600 s gives a certificate that ran out an hour
// ago.
PemPair MakePemPair(std::chrono::seconds from, std::chrono::seconds until) {
  using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, &EVP_PKEY_free>>;
  using X509Ptr = std::unique_ptr<X509, Freer<X509, &X509_free>>;
  using BioPtr = std::unique_ptr<BIO, Freer<BIO, &BIO_free_all>>;
  const KeyPtr key(EVP_EC_gen("P-256"));
  const X509Ptr certificate(X509_new());
  if (!key || !certificate) Fail("key");
  // Points into the certificate, which keeps ownership. The same name serves as subject and
  // issuer.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // Signing comes last because the signature covers the fields set before it; X509_sign returns
  // the signature's size, hence the "> 0".
  const bool made =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from.count()) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), until.count()) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("test"), -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!made) Fail("certificate");
  // `data` points into the BIO's own memory, so the string is copied out before the BIO is freed.
  const auto text = [](auto write) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) Fail("PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  return {text([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
          text([&](BIO* bio) {
            // Without a cipher the key is written unencrypted, so loading it needs no passphrase.
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

std::shared_ptr<const platform::TlsServerContext> MakeServerContext(const std::string& folder) {
  const std::string certificate = folder + "server.crt";
  const std::string key = folder + "server.key";
  const platform::TlsStatus made =
      platform::MakeSelfSignedCertificate({"127.0.0.1"}, certificate, key);
  if (!made.ok()) throw std::runtime_error(made.error);
  platform::TlsContextLoad loaded = platform::TlsServerContext::Load(certificate, key);
  if (!loaded.context) throw std::runtime_error(loaded.error);
  return loaded.context;
}

// "220-Hi" has a dash in fourth place and reading goes on; "220 Ready" ends the reply. The size
// test keeps index 3 in range for short lines.
std::string ReadTlsReply(TlsClient& client) {
  std::string reply;
  std::string last;
  do {
    last = client.ReceiveLine();
    reply += last;
  } while (last.size() < 4 || last[3] != ' ');
  return reply;
}

// Expects no earlier reply to be pending, since that one would be returned instead.
std::string ExchangeTls(TlsClient& client, const std::string& line) {
  client.Send(line + "\r\n");
  return ReadTlsReply(client);
}

}  // namespace qftp::test
