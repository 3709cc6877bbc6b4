// tls.h's server context on Schannel: the same PEM certificate and key files
// as on POSIX, made into a certificate linked to its key and the credentials
// every session is accepted with.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "platform/files/text_encoding.h"
#include "platform/files/wide_path.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_schannel_windows.h"
#include "platform/unique_handle_windows.h"
#include "text/hex.h"

namespace qftp::platform {

namespace tls {

// Strips the line break, spaces and full stop that end a system message, so that callers can set
// the text inside their own brackets: "Access is denied." with its line break becomes "Access is
// denied". A code without a message gives "error 0x..." instead, a prefix StatusText() relies on.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function wants the address of the pointer, hence the
  // cast, and the buffer must go back through LocalFree. FORMAT_MESSAGE_IGNORE_INSERTS leaves
  // placeholders such as %1 as text, since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide;
  if (length != 0 && text != nullptr) wide.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) {
    char number[24];
    std::snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
    return number;
  }
  return Utf8FromWide(wide);
}

std::string StatusText(SECURITY_STATUS status) {
  char number[24];
  std::snprintf(number, sizeof number, "status 0x%08lX", static_cast<unsigned long>(status));
  const std::string text = SystemText(static_cast<DWORD>(status));
  // Where SystemText() found no message, its "error 0x..." would only repeat the number, so the
  // number stands alone.
  return text.starts_with("error ") ? number : text + ", " + number;
}

bool RandomBytes(void* out, std::size_t size) {
  // The null algorithm handle goes with the system-preferred flag, so no provider has to be opened
  // or closed.
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out),
                                          static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

namespace {

// The key's home: the system's RSA provider that every Windows version
// since XP has, and the one whose keys Schannel can sign with everywhere.
constexpr const wchar_t* kProvider = MS_ENH_RSA_AES_PROV_W;
// Goes with kProvider: the destructor must give the same pair to delete the container Import()
// made, and Load() writes the same pair into the certificate's key link.
constexpr DWORD kProviderType = PROV_RSA_AES;

}  // namespace

// Releases the provider handle first, then deletes the container by name, so that no key set is
// left on the system once its owner is gone.
KeyContainer::~KeyContainer() {
  if (provider_ != 0) ::CryptReleaseContext(provider_, 0);
  if (!name_.empty()) {
    // With CRYPT_DELETEKEYSET the call deletes the container and yields no usable handle, so there
    // is nothing to release afterwards.
    HCRYPTPROV gone = 0;
    ::CryptAcquireContextW(&gone, name_.c_str(), kProvider, kProviderType,
                           CRYPT_DELETEKEYSET | CRYPT_SILENT);
  }
}

// Creates a fresh container and imports the PRIVATEKEYBLOB into it; "" means success, any other
// text is the reason. Call it once per object, since a second call would overwrite the handle and
// name the destructor needs.
std::string KeyContainer::Import(const BYTE* blob, DWORD size) {
  // A name of its own per load: two servers with the same key never delete
  // each other's container.
  unsigned char random[16];
  if (!RandomBytes(random, sizeof random)) return "the system gave no random bytes";
  const std::string hex = LowerHex(random);
  std::wstring name = L"quenmore-ftp-" + std::wstring(hex.begin(), hex.end());
  if (!::CryptAcquireContextW(&provider_, name.c_str(), kProvider, kProviderType,
                              CRYPT_NEWKEYSET | CRYPT_SILENT)) {
    // The error is saved before any other call can change it.
    const DWORD error = ::GetLastError();
    provider_ = 0;
    return SystemText(error);
  }
  // Set only now that the container exists: a failure above leaves nothing to delete, while a
  // failed key import below still has its container removed by the destructor.
  name_ = std::move(name);
  // Exportable: some implementations of the TLS service read the key out
  // into their own library; the key came from a file anyway.
  HCRYPTKEY key = 0;
  if (!::CryptImportKey(provider_, blob, size, 0, CRYPT_EXPORTABLE, &key)) {
    return SystemText(::GetLastError());
  }
  ::CryptDestroyKey(key);
  return "";
}

}  // namespace tls

namespace {

using tls::StatusText;
using tls::SystemText;

// A PEM file is text of a few kilobytes; anything far larger is not one.
constexpr DWORD kMostFileBytes = 1 << 20;
// As on POSIX: a data connection may open hours after its control
// connection's session was made and must still resume it.
constexpr DWORD kSessionLifetimeMs = 24 * 60 * 60 * 1000;

// The null context is what marks a load as failed; the text is a full sentence that names the file
// where one is to blame.
TlsContextLoad Refuse(std::string text) {
  return {nullptr, std::move(text)};
}

// The whole file, or (false) the system's reason in `error`.
bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
  const UniqueKernelHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = SystemText(::GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    error = SystemText(::GetLastError());
    return false;
  }
  // Checked before the resize, so a path to some huge file costs no memory, and the size fits the
  // DWORD that ReadFile takes. Exactly 1048576 bytes still pass.
  if (size.QuadPart > kMostFileBytes) {
    error = "the file is larger than a PEM file can be";
    return false;
  }
  out.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  // An empty file skips the read and counts as success; Load() then refuses it for holding no PEM
  // block.
  if (!out.empty() &&
      !::ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr)) {
    error = SystemText(::GetLastError());
    return false;
  }
  // The file may have shrunk since its size was taken, so only the bytes really read are kept.
  out.resize(got);
  return true;
}

// One "-----BEGIN label-----" to "-----END label-----" block of a PEM file,
// markers included.
struct PemBlock {
  // The words between the dashes without BEGIN, such as "CERTIFICATE" or "RSA PRIVATE KEY".
  std::string label;
  std::string text;
};

// Searches forward from marker to marker and ignores text between blocks. The blocks come back in
// file order, which Load() needs to tell the server's certificate from the intermediates. A block
// with no matching end stops the scan: those before it are returned, and whatever follows it is
// not looked at.
std::vector<PemBlock> PemBlocks(const std::string& file) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::vector<PemBlock> blocks;
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = file.find(kBegin, from);
    if (start == std::string::npos) break;
    const std::size_t label_start = start + kBegin.size();
    const std::size_t label_end = file.find(kDashes, label_start);
    if (label_end == std::string::npos) break;
    std::string label = file.substr(label_start, label_end - label_start);
    // Built from the label just found, so a block ends only at its own marker: after "-----BEGIN
    // RSA PRIVATE KEY-----" an "-----END CERTIFICATE-----" is passed over.
    const std::string end_marker = "-----END " + label + "-----";
    const std::size_t end = file.find(end_marker, label_end);
    if (end == std::string::npos) break;
    const std::size_t after = end + end_marker.size();
    blocks.push_back({std::move(label), file.substr(start, after - start)});
    from = after;
  }
  return blocks;
}

// A block's bytes (DER), or (false) the system's reason in `error`.
bool DecodePem(const PemBlock& block, std::vector<BYTE>& out, std::string& error) {
  DWORD size = 0;
  const auto length = static_cast<DWORD>(block.text.size());
  // Without an output buffer this call only reports the size needed; the second one fills the
  // buffer and sets size to the bytes stored. CRYPT_STRING_BASE64HEADER expects the BEGIN and END
  // lines, which is why PemBlock keeps them in its text.
  if (!::CryptStringToBinaryA(block.text.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    error = SystemText(::GetLastError());
    return false;
  }
  out.resize(size);
  if (!::CryptStringToBinaryA(block.text.data(), length, CRYPT_STRING_BASE64HEADER, out.data(),
                              &size, nullptr, nullptr)) {
    error = SystemText(::GetLastError());
    return false;
  }
  out.resize(size);
  return true;
}

// The next DER element of `in`: its tag and contents; `in` moves past it.
bool NextDer(std::span<const BYTE>& in, BYTE& tag, std::span<const BYTE>& contents) {
  // A tag byte and one length byte are the least an element can have, so an empty or cut-off input
  // ends here.
  if (in.size() < 2) return false;
  tag = in[0];
  std::size_t length = in[1];
  std::size_t header = 2;
  // Long form: the low seven bits count the length bytes that follow, highest first. For 30 82 01
  // 0A the count is 2, the length 0x010A = 266 and the header 4 bytes. A count of 0 is BER's
  // indefinite length, which DER does not allow, and more than 4 bytes could overflow a 32-bit
  // size.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  // Compared by subtraction because header + length could wrap where sizes have 32 bits. The
  // header is already known to fit, so the difference cannot go below zero.
  if (in.size() - header < length) return false;
  contents = in.subspan(header, length);
  in = in.subspan(header + length);
  return true;
}

// Only kRsa gets past Load(); the other two let its refusal say what the key file holds instead.
enum class KeyKind { kRsa, kEc, kOther };

// The algorithm and the key of a PKCS#8 PrivateKeyInfo (SEQUENCE { version,
// SEQUENCE { algorithm, parameters }, OCTET STRING key }). Read here rather
// than by the system's decoder, which not every implementation has.
bool ReadPkcs8(std::span<const BYTE> der, KeyKind& kind, std::span<const BYTE>& key) {
  constexpr BYTE kSequence = 0x30, kInteger = 0x02, kOid = 0x06, kOctets = 0x04;
  static constexpr BYTE kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  static constexpr BYTE kEcOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  BYTE tag = 0;
  // Each span is a view into the caller's bytes, and so is the key handed back: the buffer behind
  // der must stay alive and unchanged while the key is in use.
  std::span<const BYTE> info, version, algorithm, oid;
  // The outer sequence is opened into info, whose fields the next calls take in turn. Each call
  // moves info forward, so their order must follow the structure.
  if (!NextDer(der, tag, info) || tag != kSequence) return false;
  if (!NextDer(info, tag, version) || tag != kInteger) return false;
  if (!NextDer(info, tag, algorithm) || tag != kSequence) return false;
  if (!NextDer(algorithm, tag, oid) || tag != kOid) return false;
  // Anything after the key octets, such as optional attributes, is left unread.
  if (!NextDer(info, tag, key) || tag != kOctets) return false;
  const auto is = [&oid](std::span<const BYTE> known) {
    // The sizes must agree first, since this form of std::equal is given no end for known and
    // would read past it when the OID is longer.
    return oid.size() == known.size() && std::equal(oid.begin(), oid.end(), known.begin());
  };
  // An algorithm not known here still counts as read, so that Load() can report another kind of
  // key instead of a broken file.
  kind = is(kRsaOid) ? KeyKind::kRsa : is(kEcOid) ? KeyKind::kEc : KeyKind::kOther;
  return true;
}

// CryptDecodeObjectEx allocates its result with LocalAlloc when no allocator is given, so plain
// delete would be the wrong way to free it.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// An RSA private key (PKCS#1 DER) as the PRIVATEKEYBLOB the key provider
// imports, or (empty) the system's reason in `error`.
std::unique_ptr<void, LocalFreer> RsaKeyBlob(std::span<const BYTE> pkcs1, DWORD& size,
                                             std::string& error) {
  void* blob = nullptr;
  size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the blob and store its address and size, so no
  // measuring pass is needed as in DecodePem().
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY,
                             pkcs1.data(), static_cast<DWORD>(pkcs1.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &size)) {
    error = SystemText(::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreer>(blob);
}

// The text of a certificate time, as OpenSSL prints one ("Jan  2 03:04:05
// 2035 GMT"), so that both builds say it alike.
std::string TimeText(const FILETIME& time) {
  SYSTEMTIME parts{};
  // The month is checked as well because it indexes kMonths below.
  if (!::FileTimeToSystemTime(&time, &parts) || parts.wMonth < 1 || parts.wMonth > 12) {
    return "an unreadable time";
  }
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[48];
  // The day is padded with a space, not a zero, which gives the two spaces in "Jan  2".
  std::snprintf(text, sizeof text, "%s %2u %02u:%02u:%02u %u GMT", kMonths[parts.wMonth - 1],
                parts.wDay, parts.wHour, parts.wMinute, parts.wSecond, parts.wYear);
  return text;
}

// Hashes the certificate's encoded bytes, the same DER that clients receive and fingerprint. An
// empty result stands for any failure, and Load() refuses the certificate then.
std::string FingerprintOf(const CERT_CONTEXT* certificate) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return "";
  }
  unsigned char digest[32];
  // The status is kept and tested only after the provider is closed, so the handle is released
  // whether or not the hash succeeded.
  const NTSTATUS status = ::BCryptHash(algorithm, nullptr, 0, certificate->pbCertEncoded,
                                       certificate->cbCertEncoded, digest, sizeof digest);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) return "";
  return ColonHex(digest);
}

// Inbound credentials for `certificate`: TLS 1.2 and 1.3 where the system
// has 1.3 (the newer credential form), TLS 1.2 alone on systems that know
// only the older form.
SECURITY_STATUS AcquireCredentials(const CERT_CONTEXT* certificate, tls::Credentials& out) {
  PCCERT_CONTEXT certificates[] = {certificate};
  // SCH_CRED_NO_SYSTEM_MAPPER keeps Schannel from mapping client certificates to Windows accounts,
  // and SCH_USE_STRONG_CRYPTO rules out its known weak ciphers.
  constexpr DWORD kFlags = SCH_CRED_NO_SYSTEM_MAPPER | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters{};
  // The newer form names the protocols to switch off, the older one below those to switch on.
  // Everything before TLS 1.2 is listed here, which leaves 1.2 and 1.3 to the system's settings.
  parameters.grbitDisabledProtocols = SP_PROT_PCT1_SERVER | SP_PROT_SSL2_SERVER |
                                      SP_PROT_SSL3_SERVER | SP_PROT_TLS1_0_SERVER |
                                      SP_PROT_TLS1_1_SERVER;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.cCreds = 1;
  modern.paCred = certificates;
  modern.dwSessionLifespan = kSessionLifetimeMs;
  modern.dwFlags = kFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  TimeStamp expiry{};
  SECURITY_STATUS status =
      ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_INBOUND,
                                  nullptr, &modern, nullptr, nullptr, out.Fill(), &expiry);
  // Any failure leads to the second attempt, not only an unknown structure. The status returned is
  // then that of the older form, so a refusal shown to the user gives that attempt's reason.
  if (status == SEC_E_OK) return status;
  out.Forget();

  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.cCreds = 1;
  older.paCred = certificates;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_SERVER;
  older.dwSessionLifespan = kSessionLifetimeMs;
  older.dwFlags = kFlags;
  status =
      ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_INBOUND,
                                  nullptr, &older, nullptr, nullptr, out.Fill(), &expiry);
  if (status != SEC_E_OK) out.Forget();
  return status;
}

// An encrypted key counts as a key here so that Load() finds the block and can say the key is
// encrypted, not that there is none. Other blocks, such as the "EC PARAMETERS" that may come
// before an EC key, are passed over.
bool IsKeyLabel(const std::string& label) {
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY" ||
         label == "ENCRYPTED PRIVATE KEY";
}

}  // namespace

TlsServerContext::TlsServerContext(std::unique_ptr<Host> host) : host_(std::move(host)) {}
// Defined here because the unique_ptr needs the complete Host type to delete it, and the public
// header only declares that type.
TlsServerContext::~TlsServerContext() = default;

const std::string& TlsServerContext::Fingerprint() const {
  return host_->fingerprint;
}

// Gathers everything in one Host and gives it to a context only at the end, so a refusal at any
// step releases what was made so far, the key container included. The steps depend on each other:
// the certificate is checked before the key is read, the key is imported before it can be compared
// and linked, and the credentials come after the link because Schannel finds the private key
// through it.
TlsContextLoad TlsServerContext::Load(const std::string& certificate_path,
                                      const std::string& key_path) {
  auto host = std::make_unique<Host>();
  std::string error;

  // The certificate, then any intermediate ones after it.
  std::string certificate_file;
  if (!ReadWholeFile(certificate_path, certificate_file, error)) {
    return Refuse("Cannot read the certificate file " + certificate_path + " (" + error + ").");
  }
  std::vector<PemBlock> certificates;
  for (PemBlock& block : PemBlocks(certificate_file)) {
    // Blocks of other kinds are skipped, so one file holding both the certificate and the key can
    // serve as both paths.
    if (block.label == "CERTIFICATE") certificates.push_back(std::move(block));
  }
  if (certificates.empty()) {
    return Refuse("The certificate file " + certificate_path +
                  " holds no certificate (no PEM certificate block).");
  }
  // The chain goes into one store with the certificate: Schannel looks for
  // the intermediates it sends in the certificate's own store.
  host->chain.reset(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!host->chain) {
    return Refuse("Cannot set up TLS (" + SystemText(::GetLastError()) + ").");
  }
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    // Only the first certificate's context is asked back, to become host->certificate; the further
    // ones just have to be in the store.
    const bool leaf = i == 0;
    std::vector<BYTE> der;
    const CERT_CONTEXT* added = nullptr;
    if (!DecodePem(certificates[i], der, error) ||
        !::CertAddEncodedCertificateToStore(host->chain.get(), X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                            leaf ? &added : nullptr)) {
      // DecodePem() fills in the error itself. If it is still empty, the store call was the one
      // that failed, and its reason is the last error.
      if (error.empty()) error = SystemText(::GetLastError());
      return Refuse(leaf ? "The certificate file " + certificate_path + " holds no certificate (" +
                               error + ")."
                         : "A further certificate in " + certificate_path + " cannot be read (" +
                               error + ").");
    }
    if (leaf) host->certificate.reset(added);
  }
  // Points into the certificate context, so it holds only as long as host->certificate does.
  const CERT_INFO* info = host->certificate->pCertInfo;

  // Clients refuse an outdated certificate; say so now rather than at every
  // connection, in the words the POSIX build uses.
  const LONG validity = ::CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(info));
  // Positive means that now is past NotAfter, negative that it is before NotBefore, and zero that
  // it lies within the period.
  if (validity > 0) {
    return Refuse("The certificate in " + certificate_path + " expired on " +
                  TimeText(info->NotAfter) + " (certificate has expired).");
  }
  if (validity < 0) {
    return Refuse("The certificate in " + certificate_path + " is valid only from " +
                  TimeText(info->NotBefore) + " (certificate is not yet valid).");
  }
  const bool rsa_certificate =
      std::string_view(info->SubjectPublicKeyInfo.Algorithm.pszObjId) == szOID_RSA_RSA;
  // The key goes into an RSA provider's container, so a certificate for another kind of key could
  // not be served from it. Stopping here also spares the user a misleading complaint about the key
  // file.
  if (!rsa_certificate) {
    return Refuse("The certificate in " + certificate_path +
                  " cannot be used (the Windows build serves RSA certificates only).");
  }

  std::string key_file;
  if (!ReadWholeFile(key_path, key_file, error)) {
    return Refuse("Cannot read the key file " + key_path + " (" + error + ").");
  }
  // Kept in a named vector because key_block is an iterator into it and is used until the key is
  // decoded.
  const std::vector<PemBlock> blocks = PemBlocks(key_file);
  const auto key_block = std::find_if(
      blocks.begin(), blocks.end(), [](const PemBlock& block) { return IsKeyLabel(block.label); });
  // Ends at an open bracket: each use adds its reason and closes the sentence.
  const std::string no_key = "The key file " + key_path + " holds no unencrypted private key (";
  if (key_block == blocks.end()) return Refuse(no_key + "no PEM private key block).");
  if (key_block->label == "ENCRYPTED PRIVATE KEY") return Refuse(no_key + "the key is encrypted).");
  std::vector<BYTE> der;
  if (!DecodePem(*key_block, der, error)) return Refuse(no_key + error + ").");
  // For the two older labels the label itself settles the kind. For "PRIVATE KEY" this is only a
  // start value, which ReadPkcs8() replaces with what the file says.
  KeyKind kind = key_block->label == "EC PRIVATE KEY" ? KeyKind::kEc : KeyKind::kRsa;
  // An "RSA PRIVATE KEY" block is PKCS#1 as a whole, so the view starts as all of der; for PKCS#8
  // it is narrowed to the inner key. Either way it points into der, which must not change before
  // RsaKeyBlob() has decoded it.
  std::span<const BYTE> pkcs1(der);
  if (key_block->label == "PRIVATE KEY" && !ReadPkcs8(der, kind, pkcs1)) {
    return Refuse(no_key + "the PKCS#8 structure cannot be read).");
  }
  const std::string mismatch = "The key in " + key_path +
                               " does not belong to the certificate in " + certificate_path + " (";
  // The certificate is known to be RSA by now, so any other kind of key is reported as a mismatch.
  if (kind != KeyKind::kRsa) {
    return Refuse(mismatch + "the certificate holds an RSA key, the key file " +
                  (kind == KeyKind::kEc ? "an EC key" : "another kind of key") + ").");
  }
  DWORD blob_size = 0;
  const auto blob = RsaKeyBlob(pkcs1, blob_size, error);
  if (!blob) return Refuse(no_key + error + ").");
  error = host->key.Import(static_cast<const BYTE*>(blob.get()), blob_size);
  if (!error.empty()) {
    return Refuse("The key in " + key_path + " cannot be used (" + error + ").");
  }

  // The key's public half against the certificate's.
  DWORD public_size = 0;
  std::vector<BYTE> public_info;
  bool exported = ::CryptExportPublicKeyInfo(host->key.provider(), AT_KEYEXCHANGE,
                                             X509_ASN_ENCODING, nullptr, &public_size);
  if (exported) {
    // The structure is written at the start of this buffer and points to data further along in it,
    // so the vector must not be resized again before the comparison below.
    public_info.resize(public_size);
    exported = ::CryptExportPublicKeyInfo(
        host->key.provider(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
        reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(public_info.data()), &public_size);
  }
  if (!exported) {
    return Refuse("The key in " + key_path + " cannot be used (" + SystemText(::GetLastError()) +
                  ").");
  }
  // An RSA key from another pair decodes and imports without complaint; only this comparison finds
  // it before clients would reject the handshake.
  if (!::CertComparePublicKeyInfo(X509_ASN_ENCODING,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(public_info.data()),
                                  const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo))) {
    return Refuse(mismatch + "the public keys differ).");
  }

  // The certificate gets no key of its own, only the container's name, provider and key slot, by
  // which the private key is found. host->key must therefore live as long as the certificate is
  // served, because its destructor deletes that container.
  CRYPT_KEY_PROV_INFO link{};
  link.pwszContainerName = const_cast<wchar_t*>(host->key.name().c_str());
  link.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  link.dwProvType = PROV_RSA_AES;
  link.dwKeySpec = AT_KEYEXCHANGE;
  if (!::CertSetCertificateContextProperty(host->certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                           &link)) {
    return Refuse("The key in " + key_path + " cannot be used (" + SystemText(::GetLastError()) +
                  ").");
  }
  const SECURITY_STATUS acquired = AcquireCredentials(host->certificate.get(), host->credentials);
  if (acquired != SEC_E_OK) {
    return Refuse("The system's TLS service refuses the certificate in " + certificate_path + " (" +
                  StatusText(acquired) + ").");
  }
  host->fingerprint = FingerprintOf(host->certificate.get());
  if (host->fingerprint.empty()) {
    return Refuse("Cannot compute the certificate's SHA-256 fingerprint (" +
                  SystemText(::GetLastError()) + ").");
  }
  return {std::make_shared<TlsServerContext>(std::move(host)), ""};
}

// The parameters are unnamed because no file is touched: the call only returns a failure text
// naming the two settings to fill in instead.
TlsStatus MakeSelfSignedCertificate(const std::vector<std::string>& /*names*/,
                                    const std::string& /*certificate_path*/,
                                    const std::string& /*key_path*/) {
  return {
      "A self-signed certificate cannot be made in the Windows build; set TLSCertificate and "
      "TLSKey."};
}

}  // namespace qftp::platform
