// The server's side of TLS, shared by every session: its certificate and key
// in one context, the fingerprint users compare, and whether this build
// serves TLS at all. Free of the host's socket headers, so that the program
// sets TLS up without them.
//
// TLS failures are values, never exceptions: every call reports what went
// wrong in a text that ends with the TLS library's own reason.
#pragma once

#include <memory>
#include <string>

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

class TlsServerContext;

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

}  // namespace qftp::platform
