// tls.h on OpenSSL 3: the server context and the TLS session.
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "platform/net/connection.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_context.h"
#include "platform/tls/tls_openssl_posix.h"
#include "platform/tls/tls_session_state.h"
#include "platform/tls/tls_stream.h"
#include "text/hex.h"

namespace qftp::platform {

using tls::BioMethodPtr;
using tls::BioPtr;
using tls::KeyPtr;
using tls::SocketBio;
using tls::SslCtxPtr;
using tls::SslPtr;
using tls::SslSessionPtr;
using tls::TakeReasons;
using tls::X509Ptr;

namespace {

// A data connection may open hours after its control connection's session
// was made and must still resume it; TLS 1.3 caps a ticket's life at 7 days.
constexpr long kSessionLifetimeSeconds = 24 * 60 * 60;
// Random bytes of a control connection's binding.
constexpr int kBindingBytes = 16;
// What a data connection receives at once: some sixteen records.
constexpr std::size_t kReadAhead = 256 * 1024;
// What it sends at once: the sixteen records of a 256 KiB piece with their
// headers and tags.
constexpr std::size_t kWriteGather = 272 * 1024;

std::string FingerprintOf(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return "";
  return ColonHex(std::span(digest, size));
}

TlsContextLoad Refuse(std::string text) {
  ERR_clear_error();
  return {nullptr, std::move(text)};
}

std::string RandomBinding() {
  unsigned char bytes[kBindingBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  return LowerHex(bytes);
}

}  // namespace

// The sessions handed out by the open control connections, the only ones a
// data connection may resume. The TLS library's own cache is off: it would
// let any client resume any session, and forget a session once used under
// TLS 1.3, while an FTP client offers the same one for every transfer.
class SessionRegistry {
 public:
  // A session a control connection handed out.
  void File(const std::string& binding, SSL_SESSION* session) {
    unsigned int size = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &size);
    if (size == 0) return;
    SSL_SESSION_up_ref(session);
    SslSessionPtr kept(session);
    const std::lock_guard lock(mutex_);
    std::string key(reinterpret_cast<const char*>(id), size);
    std::deque<std::string>& ids = controls_[binding].session_ids;
    ids.push_back(key);
    sessions_[std::move(key)] = {std::move(kept), binding};
    // Clients offer the newest: a long session's old ones are dropped.
    if (ids.size() > kSessionsPerControl) {
      sessions_.erase(ids.front());
      ids.pop_front();
    }
  }

  void SetOwner(const std::string& binding, const std::string& owner) {
    const std::lock_guard lock(mutex_);
    controls_[binding].owner = owner;
  }

  // The session with this id, with a reference for the caller, when it was
  // filed under `binding` or under the binding of a control connection
  // whose owner is `owner` (not empty); null otherwise.
  SSL_SESSION* Find(std::string_view id, const std::string& binding,
                    const std::string& owner) const {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(std::string(id));
    if (found == sessions_.end()) return nullptr;
    const Filed& filed = found->second;
    if (filed.binding != binding) {
      const auto control = controls_.find(filed.binding);
      if (owner.empty() || control == controls_.end() || control->second.owner != owner) {
        return nullptr;
      }
    }
    SSL_SESSION_up_ref(filed.session.get());
    return filed.session.get();
  }

  // The control connection closed: its sessions can no longer be resumed.
  void Forget(const std::string& binding) {
    const std::lock_guard lock(mutex_);
    const auto control = controls_.find(binding);
    if (control == controls_.end()) return;
    for (const std::string& id : control->second.session_ids) sessions_.erase(id);
    controls_.erase(control);
  }

 private:
  static constexpr std::size_t kSessionsPerControl = 8;
  struct Control {
    std::string owner;
    std::deque<std::string> session_ids;  // oldest first
  };
  struct Filed {
    SslSessionPtr session;
    std::string binding;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Control> controls_;  // by binding
  std::unordered_map<std::string, Filed> sessions_;    // by session id
};

namespace {

// What the session callbacks need of a stream, found through its SSL; the
// stream keeps it as its own.
struct SessionLink {
  SessionRegistry* registry = nullptr;
  const std::string* binding = nullptr;  // the stream's
  std::string owner;
  // A data connection's stream: a Read takes every record that arrives
  // without a wait, and it hands out no session.
  bool data_connection = false;
};

const SessionLink* LinkOf(SSL* ssl) {
  return static_cast<const SessionLink*>(SSL_get_app_data(ssl));
}

// A new session of a control connection: kept, so that its data
// connections can resume it. 1: the registry took the reference.
int FileNewSession(SSL* ssl, SSL_SESSION* session) {
  const SessionLink* link = LinkOf(ssl);
  if (link == nullptr || link->data_connection) return 0;
  link->registry->File(*link->binding, session);
  return 0;  // File took a reference of its own
}

// A session a client offers: only a data connection resumes, and only what
// its rule admits. The session returned carries a reference for the library
// (*copy 0).
SSL_SESSION* FindSession(SSL* ssl, const unsigned char* id, int size, int* copy) {
  *copy = 0;
  const SessionLink* link = LinkOf(ssl);
  if (link == nullptr || !link->data_connection || size <= 0) return nullptr;
  return link->registry->Find(
      std::string_view(reinterpret_cast<const char*>(id), static_cast<std::size_t>(size)),
      *link->binding, link->owner);
}

}  // namespace

struct TlsServerContext::Host {
  SslCtxPtr context;
  BioMethodPtr socket_method;  // the BIO every session's socket is wrapped in
  std::string fingerprint;
  mutable SessionRegistry sessions;
};

TlsServerContext::TlsServerContext(std::unique_ptr<Host> host) : host_(std::move(host)) {}
TlsServerContext::~TlsServerContext() = default;

const std::string& TlsServerContext::Fingerprint() const {
  return host_->fingerprint;
}

TlsContextLoad TlsServerContext::Load(const std::string& certificate_path,
                                      const std::string& key_path) {
  ERR_clear_error();
  auto host = std::make_unique<Host>();
  host->context.reset(SSL_CTX_new(TLS_server_method()));
  host->socket_method = tls::MakeSocketBioMethod();
  if (!host->context || !host->socket_method) {
    return Refuse("Cannot set up TLS (" + TakeReasons("out of memory") + ").");
  }
  SSL_CTX* context = host->context.get();

  // The certificate, then any intermediate ones after it.
  const BioPtr certificates(BIO_new_file(certificate_path.c_str(), "r"));
  if (!certificates) {
    return Refuse("Cannot read the certificate file " + certificate_path + " (" +
                  TakeReasons("unknown reason") + ").");
  }
  const X509Ptr leaf(
      PEM_read_bio_X509_AUX(certificates.get(), nullptr, tls::NoPassphrase, nullptr));
  if (!leaf) {
    return Refuse("The certificate file " + certificate_path + " holds no certificate (" +
                  TakeReasons("unknown reason") + ").");
  }
  if (SSL_CTX_use_certificate(context, leaf.get()) != 1) {
    return Refuse("The certificate in " + certificate_path + " cannot be used (" +
                  TakeReasons("unknown reason") + ").");
  }
  for (;;) {
    X509Ptr extra(PEM_read_bio_X509(certificates.get(), nullptr, tls::NoPassphrase, nullptr));
    if (!extra) {
      const unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) break;
      return Refuse("A further certificate in " + certificate_path + " cannot be read (" +
                    TakeReasons("unknown reason") + ").");
    }
    if (SSL_CTX_add0_chain_cert(context, extra.get()) != 1) {
      return Refuse("A further certificate in " + certificate_path + " cannot be used (" +
                    TakeReasons("unknown reason") + ").");
    }
    extra.release();  // the context owns it now
  }
  ERR_clear_error();  // the end of the file, reported as a missing start line

  // Clients refuse an outdated certificate; say so now rather than at every
  // connection.
  const int starts = X509_cmp_current_time(X509_get0_notBefore(leaf.get()));
  const int ends = X509_cmp_current_time(X509_get0_notAfter(leaf.get()));
  if (starts == 0 || ends == 0) {
    return Refuse("The certificate in " + certificate_path + " has an unreadable validity (" +
                  X509_verify_cert_error_string(X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD) + ").");
  }
  if (ends < 0) {
    return Refuse("The certificate in " + certificate_path + " expired on " +
                  tls::TimeText(X509_get0_notAfter(leaf.get())) + " (" +
                  X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED) + ").");
  }
  if (starts > 0) {
    return Refuse("The certificate in " + certificate_path + " is valid only from " +
                  tls::TimeText(X509_get0_notBefore(leaf.get())) + " (" +
                  X509_verify_cert_error_string(X509_V_ERR_CERT_NOT_YET_VALID) + ").");
  }

  const BioPtr key_file(BIO_new_file(key_path.c_str(), "r"));
  if (!key_file) {
    return Refuse("Cannot read the key file " + key_path + " (" + TakeReasons("unknown reason") +
                  ").");
  }
  const KeyPtr key(PEM_read_bio_PrivateKey(key_file.get(), nullptr, tls::NoPassphrase, nullptr));
  if (!key) {
    return Refuse("The key file " + key_path + " holds no unencrypted private key (" +
                  TakeReasons("unknown reason") + ").");
  }
  // Checked here, before the context files the key by its type: a key of
  // another type than the certificate's would be stored beside it unchecked.
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    return Refuse("The key in " + key_path + " does not belong to the certificate in " +
                  certificate_path + " (" + TakeReasons("unknown reason") + ").");
  }
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return Refuse("The key in " + key_path + " cannot be used (" + TakeReasons("unknown reason") +
                  ").");
  }

  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // No self-contained tickets: a TLS 1.3 ticket or a TLS 1.2 session id
  // names a session the registry keeps, so that resuming it is checked
  // there. No replay guard: it would make each TLS 1.3 ticket good for one
  // resumption, and early data, which it protects, is off.
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                   SSL_OP_NO_ANTI_REPLAY);
  // Under TLS 1.3 the server picks AES-128-GCM: secure, and on processors
  // with AES instructions the cheapest to run for both ends of a transfer.
  // A client that lists ChaCha20 first (one without them) gets ChaCha20.
  if (SSL_CTX_set_ciphersuites(context,
                               "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:"
                               "TLS_AES_256_GCM_SHA384") != 1) {
    return Refuse("Cannot set up TLS (" + TakeReasons("no TLS 1.3 cipher") + ").");
  }
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  // Partial writes let Write see progress record by record (the write-idle
  // bound) and retry with the rest from wherever it lies.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
  SSL_CTX_sess_set_new_cb(context, FileNewSession);
  SSL_CTX_sess_set_get_cb(context, FindSession);
  SSL_CTX_set_timeout(context, kSessionLifetimeSeconds);
  SSL_CTX_set_dh_auto(context, 1);

  host->fingerprint = FingerprintOf(leaf.get());
  ERR_clear_error();
  return {std::make_shared<TlsServerContext>(std::move(host)), ""};
}

struct TlsStream::Session : TlsSessionState {
  Session(TrackedSocket socket_in, std::shared_ptr<const TlsServerContext> context_in,
          std::string binding_in, std::chrono::milliseconds write_timeout_in);

  // After a TLS call that did not complete: the poll events it waits for, or
  // 0 when it failed (`failure` then says how). Unless `ends_count`, the
  // peer's ending the session, in order or not, is a failure like any other.
  short Classify(int ret, const char* doing, TlsResult& failure, bool ends_count = true);

  ~Session();

  SocketBio bio_state;
  SessionLink link;
  // How a read ended that came after bytes the same Read already took:
  // the next Read reports it.
  std::optional<TlsResult> read_end;
  SslPtr ssl;  // last: freed before the socket and the state its BIO uses
};

TlsStream::Session::Session(TrackedSocket socket_in,
                            std::shared_ptr<const TlsServerContext> context_in,
                            std::string binding_in, std::chrono::milliseconds write_timeout_in)
    : TlsSessionState(std::move(socket_in), std::move(context_in), std::move(binding_in),
                      write_timeout_in),
      link{nullptr, &binding, "", !binding.empty()} {
  bio_state.fd = socket.fd();
  if (link.data_connection) {
    bio_state.in.resize(kReadAhead);
    bio_state.out.resize(kWriteGather);
  }
  ERR_clear_error();
  if (binding.empty()) binding = RandomBinding();
  if (context == nullptr) {
    setup_error = "No TLS certificate is loaded.";
  } else if (binding.empty()) {
    setup_error = "Cannot draw a TLS session binding (" + TakeReasons("no randomness") + ").";
  }
  if (!setup_error.empty()) return;

  const TlsServerContext::Host& host = context->host();
  ssl.reset(SSL_new(host.context.get()));
  BioPtr bio(BIO_new(host.socket_method.get()));
  if (!ssl || !bio) {
    setup_error = "Cannot start a TLS session (" + TakeReasons("out of memory") + ").";
    ssl.reset();
    return;
  }
  BIO_set_data(bio.get(), &bio_state);
  // One BIO both ways: SSL_set_bio takes a single reference then.
  SSL_set_bio(ssl.get(), bio.get(), bio.get());
  bio.release();
  link.registry = &host.sessions;
  SSL_set_app_data(ssl.get(), &link);
  if (link.data_connection) SSL_set_num_tickets(ssl.get(), 0);
  SSL_set_accept_state(ssl.get());
}

TlsStream::Session::~Session() {
  if (!ssl) return;
  if (!link.data_connection) link.registry->Forget(binding);
  // Freed without our close_notify, the library would mark the session it
  // resumed as not to be resumed again, and that session is the control
  // connection's: one broken transfer would cost the client every later
  // one.
  SSL_set_shutdown(ssl.get(), SSL_get_shutdown(ssl.get()) | SSL_SENT_SHUTDOWN);
}

short TlsStream::Session::Classify(int ret, const char* doing, TlsResult& failure,
                                   bool ends_count) {
  const int error = SSL_get_error(ssl.get(), ret);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return POLLIN;
    case SSL_ERROR_WANT_WRITE:
      return POLLOUT;
    case SSL_ERROR_ZERO_RETURN:
      if (ends_count) {
        failure = {TlsOutcome::kClosed, 0, "The peer ended the TLS session."};
      } else {
        failed = true;
        failure = {TlsOutcome::kFailed, 0, std::string(doing) + " (the peer sent close_notify)."};
      }
      return 0;
    case SSL_ERROR_SSL:
      failed = true;
      if (ends_count && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        failure = {TlsOutcome::kTruncated, 0,
                   "The connection ended without the peer's close_notify (" +
                       TakeReasons("unexpected eof") + ")."};
        return 0;
      }
      failure = {TlsOutcome::kFailed, 0,
                 std::string(doing) + " (" + TakeReasons("unknown reason") + ")."};
      return 0;
    case SSL_ERROR_SYSCALL:
      failed = true;
      failure = {TlsOutcome::kFailed, 0,
                 std::string(doing) + " (" +
                     TakeReasons(bio_state.error != 0 ? SocketErrorText(bio_state.error)
                                                      : "the connection ended") +
                     ")."};
      return 0;
    default:
      failed = true;
      failure = {
          TlsOutcome::kFailed, 0,
          std::string(doing) + " (" + TakeReasons("TLS error " + std::to_string(error)) + ")."};
      return 0;
  }
}

TlsStream::TlsStream(TrackedSocket socket, std::shared_ptr<const TlsServerContext> context,
                     std::string binding, std::chrono::milliseconds write_timeout)
    : session_(std::make_unique<Session>(std::move(socket), std::move(context), std::move(binding),
                                         write_timeout)) {}

TlsStream::~TlsStream() = default;

TlsResult TlsStream::Handshake(const Deadline& deadline) {
  Session& s = *session_;
  if (!s.setup_error.empty()) return {TlsOutcome::kFailed, 0, s.setup_error};
  if (s.handshaken) return {};
  if (s.failed) return {TlsOutcome::kFailed, 0, "The TLS handshake failed before."};
  for (;;) {
    if (auto interrupted = s.Interrupted()) return *interrupted;
    ERR_clear_error();
    s.bio_state.error = 0;
    const int ret = SSL_do_handshake(s.ssl.get());
    if (ret == 1) {
      s.handshaken = true;
      return {};
    }
    TlsResult failure;
    // A client leaving halfway is a failed handshake, whatever it sent.
    const short events = s.Classify(ret, "TLS handshake failed", failure, false);
    if (events == 0) {
      if (auto interrupted = s.Interrupted()) return *interrupted;
      return failure;
    }
    if (auto ended = s.Wait(events, deadline, kNoSocket, "TLS handshake timed out.")) {
      return *ended;
    }
  }
}

TlsResult TlsStream::Read(std::span<char> out, const Deadline& deadline, NativeSocket watch) {
  Session& s = *session_;
  if (s.read_end) {
    const TlsResult end = *std::exchange(s.read_end, std::nullopt);
    if (auto interrupted = s.Interrupted()) return *interrupted;
    return end;
  }
  if (auto not_ready = s.NotReady()) return *not_ready;
  if (out.empty()) return {};
  std::size_t taken = 0;
  for (;;) {
    ERR_clear_error();
    s.bio_state.error = 0;
    std::size_t got = 0;
    const int ret = SSL_read_ex(s.ssl.get(), out.data() + taken, out.size() - taken, &got);
    if (ret == 1) {
      // The library hands out one record at a time: on a data connection
      // the records that follow without a wait are taken too, so that an
      // upload reaches its file in large writes; its socket BIO reads
      // ahead, so that they come in few receives. A control connection
      // leaves them on the socket, where its waits see them.
      taken += got;
      if (s.link.data_connection && taken < out.size()) continue;
      return {TlsOutcome::kDone, taken, ""};
    }
    TlsResult failure;
    const short events = s.Classify(ret, "TLS read failed", failure);
    if (taken > 0) {
      // Nothing more without waiting: what was read goes out now, and an
      // end or failure right behind it with the next Read.
      if (events == 0) s.read_end = std::move(failure);
      return {TlsOutcome::kDone, taken, ""};
    }
    if (events == 0) {
      if (auto interrupted = s.Interrupted()) return *interrupted;
      return failure;
    }
    if (auto ended = s.Wait(events, deadline, watch, "TLS read timed out.")) return *ended;
  }
}

TlsResult TlsStream::Write(std::string_view bytes, NativeSocket watch) {
  Session& s = *session_;
  if (auto not_ready = s.NotReady()) return *not_ready;
  // As SocketConnection::Write: the bound runs anew whenever bytes move.
  Deadline idle(s.write_timeout);
  std::size_t taken = 0;
  // A data connection's records gather in its BIO and leave together.
  s.bio_state.gather = !s.bio_state.out.empty();
  struct GatherEnd {
    SocketBio& bio;
    ~GatherEnd() { bio.gather = false; }
  } gather_end{s.bio_state};
  while (taken < bytes.size()) {
    ERR_clear_error();
    s.bio_state.error = 0;
    std::size_t written = 0;
    const int ret = SSL_write_ex(s.ssl.get(), bytes.data() + taken, bytes.size() - taken, &written);
    if (ret == 1) {
      taken += written;
      idle = Deadline(s.write_timeout);
      continue;
    }
    TlsResult failure;
    const short events = s.Classify(ret, "TLS write failed", failure);
    if (events == 0) {
      if (auto interrupted = s.Interrupted()) failure = *interrupted;
      failure.bytes = taken;
      return failure;
    }
    if (auto ended = s.Wait(events, idle, watch, "Write timed out.")) {
      ended->bytes = taken;
      return *ended;
    }
  }
  // What was gathered goes now; when the watched connection speaks first,
  // the rest goes before anything written later.
  for (;;) {
    const std::size_t waiting = s.bio_state.out_end - s.bio_state.out_begin;
    const int sent = tls::SendGathered(s.bio_state);
    if (sent > 0) break;
    if (sent < 0) {
      s.failed = true;
      TlsResult failure = {TlsOutcome::kFailed, taken,
                           "TLS write failed (" + SocketErrorText(s.bio_state.error) + ")."};
      if (auto interrupted = s.Interrupted()) failure = *interrupted;
      failure.bytes = taken;
      return failure;
    }
    if (s.bio_state.out_end - s.bio_state.out_begin < waiting) idle = Deadline(s.write_timeout);
    if (auto ended = s.Wait(POLLOUT, idle, watch, "Write timed out.")) {
      ended->bytes = taken;
      return *ended;
    }
  }
  return {TlsOutcome::kDone, taken, ""};
}

TlsResult TlsStream::Shutdown(const Deadline& deadline) {
  Session& s = *session_;
  if (!s.handshaken || s.failed || s.closed.load()) return {};
  for (;;) {
    if (auto interrupted = s.Interrupted()) return *interrupted;
    ERR_clear_error();
    s.bio_state.error = 0;
    // 0: ours is sent and the peer's not seen, which is all we wait for.
    const int ret = SSL_shutdown(s.ssl.get());
    if (ret >= 0) return {};
    TlsResult failure;
    const short events = s.Classify(ret, "Sending the TLS close_notify failed", failure);
    if (events == 0) return failure;
    if (auto ended =
            s.Wait(events, deadline, kNoSocket, "Sending the TLS close_notify timed out.")) {
      return *ended;
    }
  }
}

bool TlsStream::HasBufferedInput() const {
  // Decrypted bytes only: a record half received is not input yet, and
  // counting it would spin a waiter that polls the socket for the rest.
  return session_->ssl && session_->handshaken && SSL_pending(session_->ssl.get()) > 0;
}

bool TlsStream::Resumed() const {
  return session_->handshaken && SSL_session_reused(session_->ssl.get()) == 1;
}

std::string TlsStream::Protocol() const {
  if (!session_->handshaken) return "";
  // "TLSv1.3" as "TLS 1.3".
  std::string version = SSL_get_version(session_->ssl.get());
  if (version.starts_with("TLSv")) version.replace(0, 4, "TLS ");
  return version;
}

TlsSessionState& TlsStream::State() const {
  return *session_;
}

void TlsStream::HandOutSession() {
  Session& s = *session_;
  if (!s.handshaken || s.failed || s.link.data_connection) return;
  if (SSL_version(s.ssl.get()) == TLS1_3_VERSION) SSL_new_session_ticket(s.ssl.get());
  ERR_clear_error();
}

void TlsStream::SetOwner(const std::string& owner) {
  Session& s = *session_;
  if (!s.ssl) return;
  s.link.owner = owner;
  if (!s.link.data_connection) s.link.registry->SetOwner(s.binding, owner);
}

}  // namespace qftp::platform
