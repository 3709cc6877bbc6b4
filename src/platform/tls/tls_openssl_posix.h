// What the OpenSSL side of tls.h shares between its files: owners for the
// library's objects, the socket BIO sessions run over, and the library's
// reasons as text. Included only by the POSIX TLS sources.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/socket_api.h"

namespace qftp::platform::tls {

template <auto kFree>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    kFree(object);
  }
};
template <typename T, auto kFree>
using Owned = std::unique_ptr<T, Freer<kFree>>;

using BioPtr = Owned<BIO, &BIO_free_all>;
using BioMethodPtr = Owned<BIO_METHOD, &BIO_meth_free>;
using SslCtxPtr = Owned<SSL_CTX, &SSL_CTX_free>;
using SslPtr = Owned<SSL, &SSL_free>;
using SslSessionPtr = Owned<SSL_SESSION, &SSL_SESSION_free>;
using X509Ptr = Owned<X509, &X509_free>;
using KeyPtr = Owned<EVP_PKEY, &EVP_PKEY_free>;

// The socket under a TLS session. OpenSSL's own socket BIO writes with
// write(), which raises SIGPIPE at a vanished peer; this one goes through the
// platform's socket calls. Its state lives with the session, which sets it as
// the BIO's data (BIO_set_data) and outlives the BIO.
struct SocketBio {
  NativeSocket fd = kNoSocket;
  bool eof = false;  // the peer's end of stream was read
  int error = 0;     // the host's error of the last failed call, 0 for none
  // Received bytes not yet handed to OpenSSL: [begin, end) of `in`. Empty
  // `in`: every read goes to the socket. A data connection's stream reads
  // ahead into it, so that a record's header and body, and the records
  // after them, come in one receive instead of two per record. Nothing
  // polls a data connection's socket for input: its reads take what waits
  // here before they wait.
  std::vector<char> in;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Records written, not yet sent: [out_begin, out_end) of `out`. While
  // `gather` is on (a data connection's stream, during one Write) the
  // records OpenSSL writes collect here and leave in few large sends;
  // otherwise every write goes out at once, after what waits here.
  std::vector<char> out;
  std::size_t out_begin = 0;
  std::size_t out_end = 0;
  bool gather = false;
};

// Sends what waits in the state's `out`: 1 when all of it went, 0 when the
// socket takes no more now, -1 on a failure (`error` set).
int SendGathered(SocketBio& state);

// The BIO method over SocketBio; null when OpenSSL is out of memory. One per
// context, kept as long as any session's BIO uses it.
BioMethodPtr MakeSocketBioMethod();

// The reasons OpenSSL queued on this thread, oldest (the cause) first, joined
// by ": "; `fallback` when none was queued. Empties the queue.
inline std::string TakeReasons(const std::string& fallback) {
  std::string text;
  std::string lower;  // `text` in lower case, to see repeats
  while (const unsigned long error = ERR_get_error()) {
    std::string part;
    if (ERR_SYSTEM_ERROR(error)) {
      // A failed system call (opening a file): the host's own words.
      part = std::strerror(ERR_GET_REASON(error));
    } else if (const char* reason = ERR_reason_error_string(error)) {
      part = reason;
    } else {
      part = "error " + std::to_string(error);
    }
    // The same reason often comes from two levels of the library ("No such
    // file or directory", then "no such file").
    std::string lower_part = part;
    for (char& c : lower_part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(lower_part) != std::string::npos) continue;
    if (!text.empty()) {
      text += ": ";
      lower += ": ";
    }
    text += part;
    lower += lower_part;
  }
  return text.empty() ? fallback : text;
}

// The text of an ASN.1 time, "Jan  2 03:04:05 2035 GMT".
inline std::string TimeText(const ASN1_TIME* time) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || ASN1_TIME_print(bio.get(), time) != 1) return "an unreadable time";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Answers a request for a key's passphrase with none: an encrypted key is
// refused, never prompted for on a terminal.
inline int NoPassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) {
  return 0;
}

}  // namespace qftp::platform::tls
