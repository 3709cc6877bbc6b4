// TLS on Windows: the server's certificate and key from the same PEM files as
// on Linux, the credentials made from them, the program's refusal of TLS
// settings, and a handshake with the system's own TLS client on loopback
// (skipped where the system has no TLS server side).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/tls_setup.h"
#include "platform/files/file_system.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_schannel_windows.h"
#include "platform/tls/tls_stream.h"
#include "windows/temp_folder.h"
#include "windows/tls_test_certificates.h"

namespace qftp::platform {
namespace {

using namespace std::chrono_literals;

// The names of the key containers this program's loads made ("quenmore-ftp-"
// and a random part) that are in the user's key store now.
std::vector<std::string> OurKeyContainers() {
  std::vector<std::string> names;
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    return names;
  }
  char name[1024];
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    DWORD size = sizeof name;
    if (!::CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size,
                             flags)) {
      break;
    }
    if (std::string_view(name).starts_with("quenmore-ftp-")) names.emplace_back(name);
  }
  ::CryptReleaseContext(provider, 0);
  return names;
}

class WindowsTlsTest : public ::testing::Test {
 protected:
  // Writes the case's files; nullopt leaves a file out.
  void Write(const std::optional<std::string>& certificate, const std::optional<std::string>& key) {
    std::filesystem::remove(folder_.path() / L"case.crt");
    std::filesystem::remove(folder_.path() / L"case.key");
    if (certificate) std::ofstream(folder_.path() / L"case.crt", std::ios::binary) << *certificate;
    if (key) std::ofstream(folder_.path() / L"case.key", std::ios::binary) << *key;
  }

  test::WindowsTempFolder folder_;
  const std::string certificate_ = folder_.Utf8() + "case.crt";
  const std::string key_ = folder_.Utf8() + "case.key";
};

// The certificate (with or without its chain) and the key in either PEM
// form load; the fingerprint is the one openssl prints, the credentials are
// acquired, and the intermediate waits where the chain is built from.
TEST_F(WindowsTlsTest, LoadsThePemFilesUsersGive) {
  using namespace test::pem;
  const std::string chain = std::string(kLeafCertificate) + kIntermediate;
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    bool crlf;  // lines end in CR LF, as Windows editors save them
    bool intermediate;
  };
  const Case cases[] = {
      {"chain, PKCS#8 key", chain, kLeafKeyPkcs8, false, true},
      {"certificate alone, PKCS#1 key", kLeafCertificate, kLeafKeyPkcs1, false, false},
      {"text around the blocks, CRLF lines", "Server certificate\n" + chain + "\n",
       "key follows\n" + std::string(kLeafKeyPkcs1) + "trailing words\n", true, true},
      {"parameters before the key", kLeafCertificate,
       "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
           std::string(kLeafKeyPkcs8),
       false, false},
  };
  const auto with_crlf = [](const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Write(row.crlf ? with_crlf(row.certificate) : row.certificate,
          row.crlf ? with_crlf(row.key) : row.key);
    const TlsContextLoad loaded = TlsServerContext::Load(certificate_, key_);
    ASSERT_NE(loaded.context, nullptr) << loaded.error;
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.context->Fingerprint(), kLeafFingerprint);
    const TlsServerContext::Host& host = loaded.context->host();
    EXPECT_TRUE(host.credentials.valid());
    DWORD size = 0;
    EXPECT_TRUE(::CertGetCertificateContextProperty(host.certificate.get(),
                                                    CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        << "the certificate is not linked to its key";
    const CERT_CONTEXT* issuer =
        ::CertFindCertificateInStore(host.chain.get(), X509_ASN_ENCODING, 0,
                                     CERT_FIND_SUBJECT_STR_W, L"Test Intermediate", nullptr);
    EXPECT_EQ(issuer != nullptr, row.intermediate);
    if (issuer != nullptr) ::CertFreeCertificateContext(issuer);
  }
}

// Loading refuses, naming the file and the reason, anything a server could
// not serve with.
TEST_F(WindowsTlsTest, LoadRefusesWhatCannotServe) {
  using namespace test::pem;
  const std::string& c = certificate_;
  const std::string& k = key_;
  struct Case {
    const char* name;
    std::optional<std::string> certificate;  // nullopt: no file
    std::optional<std::string> key;
    std::vector<std::string> expected;  // parts of the error
  };
  const Case cases[] = {
      {"missing certificate",
       std::nullopt,
       kLeafKeyPkcs8,
       {"Cannot read the certificate file " + c + " ("}},
      {"missing key", kLeafCertificate, std::nullopt, {"Cannot read the key file " + k + " ("}},
      {"garbage certificate",
       "not a certificate\n",
       kLeafKeyPkcs8,
       {"The certificate file " + c + " holds no certificate (no PEM certificate block)."}},
      {"key as certificate",
       kLeafKeyPkcs8,
       kLeafKeyPkcs8,
       {"The certificate file " + c + " holds no certificate (no PEM certificate block)."}},
      {"broken certificate",
       "-----BEGIN CERTIFICATE-----\nMIIB!!not base64\n-----END CERTIFICATE-----\n",
       kLeafKeyPkcs8,
       {"The certificate file " + c + " holds no certificate ("}},
      {"broken intermediate",
       std::string(kLeafCertificate) +
           "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       kLeafKeyPkcs8,
       {"A further certificate in " + c + " cannot be read ("}},
      {"expired",
       kExpiredCertificate,
       kLeafKeyPkcs8,
       {"The certificate in " + c +
        " expired on Jan  1 00:00:00 2021 GMT (certificate has expired)."}},
      {"not yet valid",
       kEarlyCertificate,
       kLeafKeyPkcs8,
       {"The certificate in " + c +
        " is valid only from Jan  1 00:00:00 2120 GMT (certificate is not yet valid)."}},
      {"ECDSA certificate",
       kEcCertificate,
       kEcKey,
       {"The certificate in " + c +
        " cannot be used (the Windows build serves RSA certificates only)."}},
      {"garbage key",
       kLeafCertificate,
       "not a key\n",
       {"The key file " + k + " holds no unencrypted private key (no PEM private key block)."}},
      {"certificate as key",
       kLeafCertificate,
       kLeafCertificate,
       {"The key file " + k + " holds no unencrypted private key (no PEM private key block)."}},
      {"encrypted key",
       kLeafCertificate,
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
       {"The key file " + k + " holds no unencrypted private key (the key is encrypted)."}},
      {"broken PKCS#8",
       kLeafCertificate,
       "-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n",
       {"The key file " + k +
        " holds no unencrypted private key (the PKCS#8 structure cannot be read)."}},
      {"another RSA key",
       kLeafCertificate,
       kOtherKey,
       {"The key in " + k + " does not belong to the certificate in " + c +
        " (the public keys differ)."}},
      {"an EC key",
       kLeafCertificate,
       kEcKey,
       {"The key in " + k + " does not belong to the certificate in " + c +
        " (the certificate holds an RSA key, the key file an EC key)."}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Write(row.certificate, row.key);
    const TlsContextLoad loaded = TlsServerContext::Load(c, k);
    EXPECT_EQ(loaded.context, nullptr);
    for (const std::string& part : row.expected) {
      EXPECT_NE(loaded.error.find(part), std::string::npos) << loaded.error;
    }
    EXPECT_TRUE(loaded.error.ends_with(").")) << loaded.error;
    EXPECT_EQ(loaded.error.find("\r"), std::string::npos) << loaded.error;
  }
}

// The key lives in a container of its own only as long as the context: a
// server's private key is not left behind in the user's key store.
TEST_F(WindowsTlsTest, KeyContainerGoesWithTheContext) {
  const std::vector<std::string> before = OurKeyContainers();
  Write(std::string(test::pem::kLeafCertificate), std::string(test::pem::kLeafKeyPkcs8));
  TlsContextLoad first = TlsServerContext::Load(certificate_, key_);
  TlsContextLoad second = TlsServerContext::Load(certificate_, key_);
  ASSERT_NE(first.context, nullptr) << first.error;
  ASSERT_NE(second.context, nullptr) << second.error;
  const std::wstring name = first.context->host().key.name();
  EXPECT_NE(name, second.context->host().key.name()) << "two loads share one container";
  const auto exists = [](const std::wstring& container) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                CRYPT_SILENT)) {
      return false;
    }
    ::CryptReleaseContext(provider, 0);
    return true;
  };
  EXPECT_TRUE(exists(name));
  first.context.reset();
  EXPECT_FALSE(exists(name));
  EXPECT_TRUE(exists(second.context->host().key.name())) << "one context removed another's key";
  const std::wstring kept = second.context->host().key.name();
  const std::vector<std::string> during = OurKeyContainers();
  EXPECT_NE(std::find(during.begin(), during.end(), std::string(kept.begin(), kept.end())),
            during.end());
  // A refused load leaves nothing behind either: its container is made
  // before the keys are compared.
  Write(std::string(test::pem::kLeafCertificate), std::string(test::pem::kOtherKey));
  EXPECT_EQ(TlsServerContext::Load(certificate_, key_).context, nullptr);
  second.context.reset();
  EXPECT_EQ(OurKeyContainers(), before);
}

// Until the server's side of the handshake has run against a client, the
// program refuses TLS at start, before it looks at any file; and it cannot
// make a self-signed certificate.
TEST_F(WindowsTlsTest, ProgramRefusesTlsSettings) {
  Write(std::string(test::pem::kLeafCertificate), std::string(test::pem::kLeafKeyPkcs8));
  ASSERT_NE(kTlsServerRefusal, nullptr);
  const platform::HostFileSystem file_system;
  for (const auto& [mode, name] : {std::pair{app::TlsMode::kExplicit, "explicit"},
                                   std::pair{app::TlsMode::kImplicit, "implicit"}}) {
    app::AppSettings settings;
    settings.Tls = mode;
    settings.TlsCertificate = certificate_;
    settings.TlsKey = key_;
    try {
      (void)app::LoadTlsContext(settings, folder_.Utf8() + "quenmore-ftp.ini", file_system,
                                {"localhost"});
      ADD_FAILURE() << "TLS accepted";
    } catch (const app::SettingsError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Invalid setting TLS=") + name +
                    " in [AppSettings]: TLS is not available in the Windows build: the "
                    "system's TLS server could not be tested");
    }
  }
  const TlsStatus made = MakeSelfSignedCertificate({"localhost"}, folder_.Utf8() + "made.crt",
                                                   folder_.Utf8() + "made.key");
  EXPECT_EQ(made.error,
            "A self-signed certificate cannot be made in the Windows build; set TLSCertificate "
            "and TLSKey.");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / L"made.key"));
}

// The system's TLS client, over a blocking socket: enough to drive the
// server's side through a handshake, one exchange each way and close_notify.
class SystemTlsClient {
 public:
  explicit SystemTlsClient(CredHandle* credentials) : credentials_(credentials) {
    SecInvalidateHandle(&context_);
  }
  ~SystemTlsClient() {
    if (SecIsValidHandle(&context_)) ::DeleteSecurityContext(&context_);
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  SystemTlsClient(const SystemTlsClient&) = delete;
  SystemTlsClient& operator=(const SystemTlsClient&) = delete;

  // Connects and runs the handshake; what failed, or "".
  std::string Connect(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A bound on every receive, so that a server that never answers fails
    // the test instead of hanging it.
    const DWORD bound_ms = 30'000;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound_ms),
                 sizeof bound_ms);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return "connect failed";
    }
    constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION;
    bool first = true;
    bool need_input = false;
    for (;;) {
      if (need_input && !ReceiveMore()) return "the server left during the handshake";
      SecBuffer input[2] = {{static_cast<ULONG>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc input_list{SECBUFFER_VERSION, 2, input};
      SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc output_list{SECBUFFER_VERSION, 1, &output};
      ULONG attributes = 0;
      const SECURITY_STATUS status = ::InitializeSecurityContextW(
          credentials_, first ? nullptr : &context_, const_cast<wchar_t*>(L"localhost"), kRequest,
          0, 0, first ? nullptr : &input_list, 0, &context_, &output_list, &attributes, nullptr);
      first = false;
      if (output.pvBuffer != nullptr) {
        SendAll(std::string(static_cast<const char*>(output.pvBuffer), output.cbBuffer));
        ::FreeContextBuffer(output.pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_input = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        return "the client's handshake failed: " + tls::StatusText(status);
      }
      KeepExtra(input[1]);
      if (status == SEC_E_OK) break;
      need_input = in_.empty();
    }
    ::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    SecPkgContext_SessionInfo session{};
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK) {
      resumed_ = (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
    }
    return "";
  }

  std::string Send(std::string_view text) {
    std::string record(sizes_.cbHeader + text.size() + sizes_.cbTrailer, '\0');
    std::memcpy(record.data() + sizes_.cbHeader, text.data(), text.size());
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<ULONG>(text.size()), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + text.size()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(&context_, 0, &list, 0);
    if (status != SEC_E_OK) return tls::StatusText(status);
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    SendAll(record);
    return "";
  }

  // Data until `count` bytes came, the server's close_notify or the end.
  std::string Receive(std::size_t count) {
    std::string data;
    bool need_input = in_.empty();
    while (data.size() < count) {
      if (need_input && !ReceiveMore()) break;
      SecBuffer buffers[4] = {{static_cast<ULONG>(in_.size()), SECBUFFER_DATA, in_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = ::DecryptMessage(&context_, &list, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_input = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) break;  // the end, or broken
      SecBuffer extra{0, SECBUFFER_EMPTY, nullptr};
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA) {
          data.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        } else if (buffer.BufferType == SECBUFFER_EXTRA) {
          extra = buffer;
        }
      }
      KeepExtra(extra);
      need_input = in_.empty();
    }
    return data;
  }

  void CloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc token_list{SECBUFFER_VERSION, 1, &token};
    ::ApplyControlToken(&context_, &token_list);
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output_list{SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    ::InitializeSecurityContextW(credentials_, &context_, const_cast<wchar_t*>(L"localhost"),
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM, 0, 0, nullptr, 0,
                                 nullptr, &output_list, &attributes, nullptr);
    if (output.pvBuffer != nullptr) {
      SendAll(std::string(static_cast<const char*>(output.pvBuffer), output.cbBuffer));
      ::FreeContextBuffer(output.pvBuffer);
    }
  }

  bool resumed() const { return resumed_; }

 private:
  bool ReceiveMore() {
    char bytes[16384];
    const int got = ::recv(socket_, bytes, sizeof bytes, 0);
    if (got <= 0) return false;
    in_.append(bytes, static_cast<std::size_t>(got));
    return true;
  }
  void SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0) {
      in_.erase(0, in_.size() - extra.cbBuffer);
    } else {
      in_.clear();
    }
  }

  CredHandle* credentials_;
  CtxtHandle context_;
  SOCKET socket_ = INVALID_SOCKET;
  std::string in_;
  SecPkgContext_StreamSizes sizes_{};
  bool resumed_ = false;
};

// Outbound credentials that accept the test's certificate unchecked; shared
// by a test's clients, so that the system's client cache can resume.
class ClientCredentials {
 public:
  ClientCredentials() {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    status_ = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                          SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr,
                                          nullptr, &handle_, &expiry);
  }
  ~ClientCredentials() {
    if (status_ == SEC_E_OK) ::FreeCredentialsHandle(&handle_);
  }
  ClientCredentials(const ClientCredentials&) = delete;
  ClientCredentials& operator=(const ClientCredentials&) = delete;

  SECURITY_STATUS status() const { return status_; }
  CredHandle* get() { return &handle_; }

 private:
  CredHandle handle_{};
  SECURITY_STATUS status_;
};

// A loopback listener on an ephemeral port.
class Listener {
 public:
  Listener() : socket_(OpenSocket(AF_INET, SOCK_STREAM)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (::bind(socket_.get(), any, sizeof address) == 0 && ::listen(socket_.get(), 4) == 0 &&
        ::getsockname(socket_.get(), any, &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  std::uint16_t port() const { return port_; }

  // The next connection, tracked on `stop`; invalid when none came.
  TrackedSocket Accept(const std::shared_ptr<StopSignal>& stop) {
    if (WaitForFd(socket_.get(), POLLIN, stop.get(), Deadline(30s)) != WaitResult::kReady) {
      return TrackedSocket();
    }
    return TrackedSocket(AcceptSocket(socket_.get()), stop);
  }

 private:
  UniqueSocket socket_;
  std::uint16_t port_ = 0;
};

// A plain client: connected, never speaking TLS.
class PlainClient {
 public:
  explicit PlainClient(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~PlainClient() { Leave(); }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool connected() const { return connected_; }
  void Send(std::string_view bytes) {
    ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  void Leave() {
    if (socket_ != INVALID_SOCKET) ::closesocket(std::exchange(socket_, INVALID_SOCKET));
  }

 private:
  SOCKET socket_;
  bool connected_ = false;
};

// A handshake ends as every wait of the platform does: the client leaving,
// the deadline, the server's stop, a close from another thread; and a
// stream without a session refuses to carry data.
TEST_F(WindowsTlsTest, HandshakeEndsWithoutATlsClient) {
  Write(std::string(test::pem::kLeafCertificate), std::string(test::pem::kLeafKeyPkcs8));
  const TlsContextLoad loaded = TlsServerContext::Load(certificate_, key_);
  ASSERT_NE(loaded.context, nullptr) << loaded.error;
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  enum class Act { kLeave, kNothing, kStop, kClose, kSpeakFtp };
  struct Case {
    const char* name;
    Act act;
    std::chrono::milliseconds timeout;
    TlsOutcome outcome;
    std::string error;  // the whole text, or its start when it ends in "("
  };
  const Case cases[] = {
      {"client leaves", Act::kLeave, 30s, TlsOutcome::kFailed,
       "TLS handshake failed (the connection ended)."},
      {"deadline passes", Act::kNothing, 0ms, TlsOutcome::kTimedOut, "TLS handshake timed out."},
      {"server stops", Act::kStop, 30s, TlsOutcome::kStopped, "The server stopped."},
      {"closed", Act::kClose, 30s, TlsOutcome::kFailed, "The connection was closed."},
      {"not TLS", Act::kSpeakFtp, 30s, TlsOutcome::kFailed, "TLS handshake failed ("},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto stop = std::make_shared<StopSignal>();
    PlainClient client(listener.port());
    ASSERT_TRUE(client.connected());
    TlsStream stream(listener.Accept(stop), loaded.context);
    switch (row.act) {
      case Act::kLeave:
        client.Leave();
        break;
      case Act::kStop:
        stop->Raise();
        break;
      case Act::kClose:
        stream.Close();
        break;
      case Act::kSpeakFtp:
        client.Send("USER anonymous\r\n");
        break;
      case Act::kNothing:
        break;
    }
    const TlsResult result = stream.Handshake(Deadline(row.timeout));
    EXPECT_EQ(result.outcome, row.outcome) << result.error;
    if (row.error.ends_with("(")) {
      EXPECT_TRUE(result.error.starts_with(row.error) && result.error.ends_with(")."))
          << result.error;
    } else {
      EXPECT_EQ(result.error, row.error);
    }
    EXPECT_EQ(stream.Protocol(), "");
    EXPECT_FALSE(stream.Resumed());
    EXPECT_FALSE(stream.HasBufferedInput());
    char buffer[16];
    EXPECT_EQ(stream.Read(buffer, Deadline(0ms)).error, "No TLS session was set up.");
    EXPECT_EQ(stream.Write("data").error, "No TLS session was set up.");
    EXPECT_TRUE(stream.Shutdown(Deadline(0ms)).ok()) << "nothing to end";
  }
  TlsStream without(TrackedSocket(), nullptr);
  EXPECT_EQ(without.Handshake(Deadline(0ms)).error, "No TLS certificate is loaded.");
}

// What one connection's client saw.
struct ClientRun {
  std::string error;
  std::string received;
  bool resumed = false;
};

// The server's side, against the system's client: a control connection's
// handshake, a line each way, the client's close_notify and ours; then data
// connections under its binding and under another's.
TEST_F(WindowsTlsTest, HandshakeWithTheSystemClient) {
  Write(std::string(test::pem::kLeafCertificate) + test::pem::kIntermediate,
        std::string(test::pem::kLeafKeyPkcs8));
  const TlsContextLoad loaded = TlsServerContext::Load(certificate_, key_);
  ASSERT_NE(loaded.context, nullptr) << loaded.error;
  ClientCredentials credentials;
  ASSERT_EQ(credentials.status(), SEC_E_OK) << tls::StatusText(credentials.status());
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const auto stop = std::make_shared<StopSignal>();

  ClientRun control_client;
  std::thread client([&] {
    SystemTlsClient tls_client(credentials.get());
    control_client.error = tls_client.Connect(listener.port());
    if (!control_client.error.empty()) return;
    control_client.resumed = tls_client.resumed();
    tls_client.Send("hello\r\n");
    control_client.received = tls_client.Receive(9);
    tls_client.CloseNotify();
    // Waits for the server's close_notify (or its leaving).
    control_client.received += tls_client.Receive(1);
  });
  TlsStream control(listener.Accept(stop), loaded.context);
  const std::string drawn = control.SessionBinding();
  EXPECT_FALSE(drawn.empty());
  const TlsResult handshake = control.Handshake(Deadline(30s));
  if (!handshake.ok()) {
    control.Close();
    client.join();
    if (handshake.error.find("0x80090302") != std::string::npos) {
      GTEST_SKIP() << "The system has no TLS server side: " << handshake.error;
    }
    FAIL() << handshake.error << " / client: " << control_client.error;
  }
  EXPECT_TRUE(control.Protocol() == "TLS 1.2" || control.Protocol() == "TLS 1.3")
      << control.Protocol();
  EXPECT_FALSE(control.Resumed());
  std::string line;
  char buffer[64];
  while (line.size() < 7) {
    const TlsResult read = control.Read(buffer, Deadline(30s));
    ASSERT_EQ(read.outcome, TlsOutcome::kDone) << read.error;
    line.append(buffer, read.bytes);
  }
  EXPECT_EQ(line, "hello\r\n");
  EXPECT_TRUE(control.Write("welcome\r\n").ok());
  const TlsResult end = control.Read(buffer, Deadline(30s));
  EXPECT_EQ(end.outcome, TlsOutcome::kClosed) << end.error;
  EXPECT_TRUE(control.Shutdown(Deadline(30s)).ok());
  client.join();
  EXPECT_EQ(control_client.error, "");
  EXPECT_EQ(control_client.received, "welcome\r\n");

  // Data connections: resumed only under this control connection's binding.
  const std::string binding = control.SessionBinding();
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own binding" : "another binding");
    ClientRun data_client;
    std::thread data_thread([&] {
      SystemTlsClient tls_client(credentials.get());
      data_client.error = tls_client.Connect(listener.port());
      data_client.resumed = tls_client.resumed();
    });
    TlsStream data(listener.Accept(stop), loaded.context, own ? binding : drawn);
    const TlsResult data_handshake = data.Handshake(Deadline(30s));
    data_thread.join();
    ASSERT_TRUE(data_handshake.ok()) << data_handshake.error;
    EXPECT_EQ(data_client.error, "");
    EXPECT_EQ(data.Resumed(), own && data_client.resumed);
    EXPECT_EQ(data.SessionBinding(), own ? binding : drawn) << "a data connection draws none";
  }
}

}  // namespace
}  // namespace qftp::platform
