// tls.h's self-signed certificate maker on OpenSSL 3.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/net/numeric_address.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_openssl_posix.h"
#include "platform/unique_fd.h"

namespace qftp::platform {

using tls::BioPtr;
using tls::KeyPtr;
using tls::Owned;
using tls::TakeReasons;
using tls::X509Ptr;

namespace {

using GeneralNamePtr = Owned<GENERAL_NAME, &GENERAL_NAME_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, &GENERAL_NAMES_free>;
using BignumPtr = Owned<BIGNUM, &BN_free>;
using ExtensionPtr = Owned<X509_EXTENSION, &X509_EXTENSION_free>;

constexpr int kValidYears = 10;
constexpr mode_t kCertificateMode = 0644;  // public; only the key is secret

TlsStatus Failed(std::string text) {
  ERR_clear_error();
  return {std::move(text)};
}

// A name a certificate can carry as a DNS name: letters, digits, "-", "_",
// "." and a "*" wildcard, as IA5 text.
bool IsHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

// One subject alternative name: an IP address for an address literal, a DNS
// name otherwise; null (with `error` set) for text that is neither.
GeneralNamePtr AlternativeName(const std::string& name, std::string& error) {
  GeneralNamePtr entry(GENERAL_NAME_new());
  if (!entry) {
    error = "out of memory";
    return nullptr;
  }
  if (const auto address = ParseNumericAddress(name)) {
    Owned<ASN1_OCTET_STRING, &ASN1_OCTET_STRING_free> bytes(ASN1_OCTET_STRING_new());
    const int size = address->ipv6 ? 16 : 4;
    if (!bytes || ASN1_OCTET_STRING_set(bytes.get(), address->bytes.data(), size) != 1) {
      error = TakeReasons("out of memory");
      return nullptr;
    }
    GENERAL_NAME_set0_value(entry.get(), GEN_IPADD, bytes.release());
    return entry;
  }
  if (!IsHostName(name)) {
    error = "\"" + name + "\" is neither a host name nor an IP address";
    return nullptr;
  }
  Owned<ASN1_IA5STRING, &ASN1_IA5STRING_free> text(ASN1_IA5STRING_new());
  if (!text || ASN1_STRING_set(text.get(), name.data(), static_cast<int>(name.size())) != 1) {
    error = TakeReasons("out of memory");
    return nullptr;
  }
  GENERAL_NAME_set0_value(entry.get(), GEN_DNS, text.release());
  return entry;
}

// The same moment `years` later, by the calendar (29 February becomes the
// 28th in a common year).
bool SetYearsLater(ASN1_TIME* out, std::time_t from, int years) {
  std::tm parts{};
  if (gmtime_r(&from, &parts) == nullptr) return false;
  parts.tm_year += years;
  if (parts.tm_mon == 1 && parts.tm_mday == 29) parts.tm_mday = 28;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts) == 0) return false;
  // Picks UTCTime or GeneralizedTime by the year, as the certificate rules ask.
  return ASN1_TIME_set_string_X509(out, text) == 1;
}

// The certificate's extensions beside the names: an end entity's, for a
// server.
bool AddServerExtensions(X509* certificate) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& [nid, value] : extensions) {
    const ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) return false;
  }
  return true;
}

// Removes a temporary file unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void Kept() { path_.clear(); }

 private:
  std::string path_;
};

std::string Reason() {
  return std::strerror(errno);
}

// Writes `bytes` to a new file beside `path`, made owner-only by mkstemp
// before the first byte and given `mode` only once written; the caller moves
// it over `path` when every file of the set is ready.
TlsStatus WriteBeside(const std::string& path, std::string_view bytes, mode_t mode,
                      std::unique_ptr<TemporaryFile>& out) {
  std::string name = path + ".XXXXXX";
  UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.valid()) return Failed("Cannot create " + name + " (" + Reason() + ").");
  out = std::make_unique<TemporaryFile>(name);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failed("Cannot write " + name + " (" + Reason() + ").");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (mode != 0600 && ::fchmod(file.get(), mode) != 0) {
    return Failed("Cannot set the access of " + name + " (" + Reason() + ").");
  }
  if (::fsync(file.get()) != 0) return Failed("Cannot write " + name + " (" + Reason() + ").");
  if (::close(file.Release()) != 0) {
    return Failed("Cannot write " + name + " (" + Reason() + ").");
  }
  return {};
}

// The PEM text a writer puts into a memory BIO.
template <typename Write>
std::string PemText(Write write) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsStatus MakeSelfSignedCertificate(const std::vector<std::string>& names,
                                    const std::string& certificate_path,
                                    const std::string& key_path) {
  ERR_clear_error();
  if (names.empty()) return Failed("No host name or address to make a certificate for.");

  GeneralNamesPtr alternative_names(sk_GENERAL_NAME_new_null());
  if (!alternative_names) return Failed("Cannot make a certificate (" + TakeReasons("") + ").");
  for (const std::string& name : names) {
    std::string error;
    GeneralNamePtr entry = AlternativeName(name, error);
    if (!entry) return Failed("Cannot make a certificate: " + error + ".");
    if (sk_GENERAL_NAME_push(alternative_names.get(), entry.get()) <= 0) {
      return Failed("Cannot make a certificate (" + TakeReasons("out of memory") + ").");
    }
    entry.release();  // the list owns it now
  }

  const KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Failed("Cannot make a key (" + TakeReasons("unknown reason") + ").");

  const X509Ptr certificate(X509_new());
  const BignumPtr serial(BN_new());
  const std::time_t now = std::time(nullptr);
  X509_NAME* subject = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
  // A common name holds at most 64 characters; the alternative names are
  // what clients check anyway.
  const std::string& common_name = names.front();
  const bool made =
      certificate && serial && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      // A random positive serial, as unique as the key.
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
      ASN1_TIME_set(X509_getm_notBefore(certificate.get()), now) != nullptr &&
      SetYearsLater(X509_getm_notAfter(certificate.get()), now, kValidYears) &&
      (common_name.size() > 64 ||
       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                  -1, 0) == 1) &&
      X509_set_issuer_name(certificate.get(), subject) == 1 &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, alternative_names.get(), 0,
                        X509V3_ADD_DEFAULT) == 1 &&
      AddServerExtensions(certificate.get()) &&
      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!made) return Failed("Cannot make a certificate (" + TakeReasons("unknown reason") + ").");

  const std::string key_pem = PemText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string certificate_pem =
      PemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  if (key_pem.empty() || certificate_pem.empty()) {
    return Failed("Cannot write the certificate as PEM (" + TakeReasons("unknown reason") + ").");
  }

  // Both files whole before either replaces what was there.
  std::unique_ptr<TemporaryFile> key_file;
  std::unique_ptr<TemporaryFile> certificate_file;
  if (TlsStatus status = WriteBeside(key_path, key_pem, 0600, key_file); !status.ok()) {
    return status;
  }
  if (TlsStatus status =
          WriteBeside(certificate_path, certificate_pem, kCertificateMode, certificate_file);
      !status.ok()) {
    return status;
  }
  if (::rename(key_file->path().c_str(), key_path.c_str()) != 0) {
    return Failed("Cannot create " + key_path + " (" + Reason() + ").");
  }
  key_file->Kept();
  if (::rename(certificate_file->path().c_str(), certificate_path.c_str()) != 0) {
    return Failed("Cannot create " + certificate_path + " (" + Reason() + ").");
  }
  certificate_file->Kept();
  return {};
}

}  // namespace qftp::platform
