// tls.h in the Windows build: not there yet. Every entry point reports it, so
// that the program refuses TLS settings instead of failing later.
#include "platform/tls.h"

namespace qftp::platform {

namespace {

constexpr const char* kNotAvailable = "TLS is not available in the Windows build";

// Zero bytes moved along with the failure, so a caller that counts progress adds nothing.
TlsResult NotAvailable() {
  return {TlsOutcome::kFailed, 0, kNotAvailable};
}

}  // namespace

// Completes the type behind `host_`, which the constructor and destructor below need; `Load`
// creates none.
struct TlsServerContext::Host {
  std::string fingerprint;
};

TlsServerContext::TlsServerContext(std::unique_ptr<Host> host) : host_(std::move(host)) {}
TlsServerContext::~TlsServerContext() = default;

// Dereferences `host_` unchecked, so the context must have been built with a non-null host.
const std::string& TlsServerContext::Fingerprint() const {
  return host_->fingerprint;
}

TlsContextLoad TlsServerContext::Load(const std::string& /*certificate_path*/,
                                      const std::string& /*key_path*/) {
  // The null context carries the failure, and neither path is opened.
  return {nullptr, kNotAvailable};
}

TlsStatus MakeSelfSignedCertificate(const std::vector<std::string>& /*names*/,
                                    const std::string& /*certificate_path*/,
                                    const std::string& /*key_path*/) {
  // Returns before touching either path, so no certificate or key file is written.
  return {kNotAvailable};
}

// Holds just what `fd`, `SessionBinding` and `Close` need, which work although every TLS call
// fails.
struct TlsStream::Session {
  TrackedSocket socket;
  std::string binding;
};

// Takes over the socket even though no handshake can follow; the context and write timeout are
// dropped.
TlsStream::TlsStream(TrackedSocket socket, std::shared_ptr<const TlsServerContext> /*context*/,
                     std::string binding, std::chrono::milliseconds /*write_timeout*/)
    : session_(std::make_unique<Session>(Session{std::move(socket), std::move(binding)})) {}

TlsStream::~TlsStream() = default;

TlsResult TlsStream::Handshake(const Deadline& /*deadline*/) {
  return NotAvailable();
}

TlsResult TlsStream::Read(std::span<char> /*out*/, const Deadline& /*deadline*/,
                          NativeSocket /*watch*/) {
  return NotAvailable();
}

TlsResult TlsStream::Write(std::string_view /*bytes*/, NativeSocket /*watch*/) {
  return NotAvailable();
}

TlsResult TlsStream::Shutdown(const Deadline& /*deadline*/) {
  return NotAvailable();
}

// `Read` never takes bytes off the socket, so nothing can be waiting here.
bool TlsStream::HasBufferedInput() const {
  return false;
}

bool TlsStream::Resumed() const {
  return false;
}

std::string TlsStream::Protocol() const {
  return "";
}

// The reference points into the session, so it must not outlive the stream.
const std::string& TlsStream::SessionBinding() const {
  return session_->binding;
}

NativeSocket TlsStream::fd() const {
  return session_->socket.fd();
}

// Shuts the socket down but leaves its owner in the session, so `fd` can still be called
// afterwards.
void TlsStream::Close() {
  session_->socket.Shutdown();
}

}  // namespace qftp::platform
