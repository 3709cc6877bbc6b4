// What the Schannel side of tls.h shares between its files: owners for the
// system's certificate, key and credential objects, the server context they
// make up, and the system's reasons as text. Included only by the Windows
// TLS sources.
#pragma once

// The base declarations first: the others build on them.
#include <windows.h>
// Then the certificate and cryptography services.
#include <bcrypt.h>
#include <wincrypt.h>
// SCH_CREDENTIALS, the credential form that knows TLS 1.3, is declared only
// on request and needs UNICODE_STRING.
#include <winternl.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <schannel.h>
#include <security.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/tls/tls_stream.h"

namespace qftp::platform::tls {

// The system's text for an error or status code, without its closing full
// stop; "error 0x...." when the system has none.
std::string SystemText(DWORD code);
// A security call's status: the system's text and the code, which is what
// people search for ("..., status 0x80090302").
std::string StatusText(SECURITY_STATUS status);

// `size` random bytes from the system's generator; false when it failed.
bool RandomBytes(void* out, std::size_t size);

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    ::CertFreeCertificateContext(certificate);
  }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct StoreClose {
  void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;

// A private key in a key container of its own, under a name Schannel can
// open it by (a key only in memory serves no Windows server: the system's
// TLS service opens the certificate's key by name). The container is deleted
// with its owner.
class KeyContainer {
 public:
  KeyContainer() = default;
  ~KeyContainer();
  KeyContainer(const KeyContainer&) = delete;
  KeyContainer& operator=(const KeyContainer&) = delete;

  // Makes a fresh container and imports `blob` (a PRIVATEKEYBLOB) into it;
  // an error text when it could not be done.
  std::string Import(const BYTE* blob, DWORD size);

  HCRYPTPROV provider() const { return provider_; }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
  HCRYPTPROV provider_ = 0;
};

// An acquired credentials handle, freed with its owner.
class Credentials {
 public:
  Credentials() = default;
  ~Credentials() {
    if (valid_) ::FreeCredentialsHandle(&handle_);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // The handle for a new one to be acquired into; marks it held.
  CredHandle* Fill() {
    valid_ = true;
    return &handle_;
  }
  void Forget() { valid_ = false; }
  bool valid() const { return valid_; }
  // Schannel's calls take the handle as non-const; they do not change it,
  // and one handle serves every session at once.
  CredHandle* get() const { return &handle_; }

 private:
  mutable CredHandle handle_{};
  bool valid_ = false;
};

}  // namespace qftp::platform::tls

namespace qftp::platform {

struct TlsServerContext::Host {
  // Declared so that the credentials go first, then what they refer to.
  tls::StorePtr chain;  // the certificate and its intermediates, where the chain is found
  tls::KeyContainer key;
  tls::CertificatePtr certificate;  // the server's certificate, linked to `key`
  tls::Credentials credentials;
  std::string fingerprint;
};

}  // namespace qftp::platform
