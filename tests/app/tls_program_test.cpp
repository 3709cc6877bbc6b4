// TLS in the real program (console mode): the self-signed certificate made
// once and reused, also by copies started at once, the certificate settings
// that stop the start, the replies with TLS off, and explicit, required and
// implicit TLS as clients meet them, with the log lines they leave.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/program_features.h"
#include "platform/net/host_address.h"
#include "support/data_client.h"
#include "support/loopback_client.h"
#include "support/pattern_match.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/served_program.h"
#include "support/session_texts.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

using Stream = ProgramProcess::Stream;

constexpr char kAuthOk[] = "234 AUTH Command OK. Initializing TLS connection.\r\n";
constexpr char kSettings[] = "quenmore-ftp.ini";

constexpr std::string_view kFingerprintLine =
    R"(TLS certificate SHA-256: ([0-9A-F]{2}:){31}[0-9A-F]{2})";
constexpr std::string_view kEstablishedLine =
    R"(\d\d:\d\d:\d\d 127\.0\.0\.1 TLS 1\.[23] established)";

// The program on free ports with the settings file `text` in `folder`.
class TlsProgram {
 public:
  TlsProgram(const TempFolder& folder, const std::string& text)
      : program_(Start(
            folder, "[AppSettings]\nImplicitTLSPort=" + std::to_string(implicit) + "\n" + text)) {}

  std::uint16_t control = PickFreePort();
  std::uint16_t data = PickFreePort();
  std::uint16_t implicit = PickFreePort();

  ProgramProcess& process() { return program_; }

  // The next line of standard output matching `pattern`, the lines before it
  // skipped; "" when none comes within the deadline.
  std::string LineMatching(std::string_view pattern) {
    while (const std::optional<std::string> line = program_.ReadLine()) {
      if (MatchesPattern(*line, pattern)) return *line;
    }
    return "";
  }

 private:
  ProgramProcess Start(const TempFolder& folder, const std::string& text) {
    folder.WriteFile(kSettings, text + "DataDir=" + folder.Path() + "\n");
    return ProgramProcess(ProgramPath(),
                          {"--console", "--port", std::to_string(control), "--data-port",
                           std::to_string(data), "--settings", folder.Path() + kSettings});
  }

  ProgramProcess program_;
};

void ExpectLogin(TlsClient& client) {
  EXPECT_EQ(ExchangeTls(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(ExchangeTls(client, "PASS pw-9"), "230 User logged in, proceed.\r\n");
  EXPECT_EQ(ExchangeTls(client, "PWD"), "257 \"/\" is working directory.\r\n");
}

// Clients that check the server's name find it among the certificate's
// names: the host name and the loopback names.
void ExpectNamesThisHost(const std::string& pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_NE(certificate, nullptr);
  if (const auto host_name = platform::LookUpHostName()) {
    EXPECT_EQ(X509_check_host(certificate.get(), host_name->c_str(), 0, 0, nullptr), 1)
        << *host_name;
  }
  EXPECT_EQ(X509_check_host(certificate.get(), "localhost", 0, 0, nullptr), 1);
  for (const char* address : {"127.0.0.1", "::1"}) {
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), address, 0), 1) << address;
  }
}

// The first start makes the pair beside the settings file (the key
// owner-only) and logs its fingerprint; the next start reuses it.
TEST(TlsProgramTest, SelfSignedPairIsMadeOnceAndReused) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  const std::string certificate = folder.Path() + "quenmore-ftp-cert.pem";
  const std::string key = folder.Path() + "quenmore-ftp-key.pem";
  std::string fingerprint;
  std::string certificate_text;
  for (int start = 0; start < 2; ++start) {
    TlsProgram program(folder, "TLS=explicit\n");
    const std::string line = program.LineMatching(kFingerprintLine);
    ASSERT_FALSE(line.empty()) << program.process().Transcript(Stream::kOut);
    if (start == 0) {
      fingerprint = line;
      certificate_text = ReadFile(certificate);
      EXPECT_NE(certificate_text.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
      ExpectNamesThisHost(certificate_text);
      struct stat info {};
      ASSERT_EQ(::stat(key.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(line, fingerprint);
      EXPECT_EQ(ReadFile(certificate), certificate_text);
    }
    program.process().Signal(SIGTERM);
    EXPECT_EQ(program.process().WaitExit(), std::optional<int>(0));
    // Never the key itself.
    EXPECT_EQ(program.process().Transcript(Stream::kOut).find("PRIVATE KEY"), std::string::npos);
  }
}

// The log line a program serving the pair `certificate_pem` / `key_pem` shows;
// "" when the two do not belong together.
std::string FingerprintLineOfPair(const std::string& certificate_pem, const std::string& key_pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> certificate_bio(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), &BIO_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), &BIO_free);
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr), &X509_free);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate.get(), EVP_sha256(), digest, &size) != 1) return "";
  std::string line = "TLS certificate SHA-256: ";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) line += ':';
    line += kHex[digest[i] >> 4];
    line += kHex[digest[i] & 0xF];
  }
  return line;
}

// Copies of the program started at once on a folder without a pair (one
// settings file, TLS on, no certificate named) must agree on one: each
// starts, and all serve the pair that is left on disk, so that a client
// pinning it trusts every copy and the next start.
TEST(TlsProgramTest, CopiesStartedAtOnceShareOnePair) {
  SKIP_WITHOUT_PROGRAM();
  constexpr int kRounds = 5;
  constexpr std::uint16_t kCopies = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    folder.WriteFile(kSettings, "[AppSettings]\nTLS=explicit\nDataDir=" + folder.Path() + "\n");
    // One run of ports for all, so that no two copies are handed the same;
    // picked before the first start, so that the starts follow each other
    // closely.
    const std::uint16_t low = PickFreePortRange(2 * kCopies);
    std::vector<std::unique_ptr<ProgramProcess>> copies;
    for (std::uint16_t copy = 0; copy < kCopies; ++copy) {
      copies.push_back(std::make_unique<ProgramProcess>(
          ProgramPath(),
          std::vector<std::string>{"--console", "--port", std::to_string(low + copy), "--data-port",
                                   std::to_string(low + kCopies + copy), "--settings",
                                   folder.Path() + kSettings}));
    }
    std::set<std::string> fingerprints;
    for (std::uint16_t copy = 0; copy < kCopies; ++copy) {
      ProgramProcess& process = *copies[copy];
      std::string line;
      while (const std::optional<std::string> next = process.ReadLine()) {
        if (MatchesPattern(*next, kFingerprintLine)) {
          line = *next;
          break;
        }
      }
      if (line.empty()) {
        ADD_FAILURE() << "copy " << copy
                      << " logged no fingerprint: " << process.ReadRest(Stream::kErr);
        continue;
      }
      fingerprints.insert(line);
      EXPECT_NO_THROW(ConnectWhenListening(low + copy)) << "copy " << copy;
    }
    const std::string on_disk =
        FingerprintLineOfPair(ReadFile(folder.Path() + "quenmore-ftp-cert.pem"),
                              ReadFile(folder.Path() + "quenmore-ftp-key.pem"));
    EXPECT_FALSE(on_disk.empty()) << "the key on disk is not the certificate's";
    EXPECT_EQ(fingerprints, std::set<std::string>{on_disk});
    for (const auto& process : copies) {
      process->Signal(SIGTERM);
      EXPECT_EQ(process->WaitExit(), std::optional<int>(0));
    }
  }
}

struct RefusalCase {
  std::string name;
  std::string settings;      // below [AppSettings]; "@" stands for the folder
  std::string error_prefix;  // of the first line on standard error
  bool whole = false;        // the prefix is the whole line
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class TlsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Certificate settings that cannot be used stop the start, naming the
// setting; nothing is served.
TEST_P(TlsRefusalTest, StopsTheStartNamingTheSetting) {
  SKIP_WITHOUT_PROGRAM();
  const RefusalCase& c = GetParam();
  TempFolder folder;
  const PemPair good = MakePemPair(std::chrono::hours(-1), std::chrono::hours(24));
  const PemPair other = MakePemPair(std::chrono::hours(-1), std::chrono::hours(24));
  const PemPair expired = MakePemPair(std::chrono::hours(-48), std::chrono::hours(-24));
  folder.WriteFile("good.crt", good.certificate);
  folder.WriteFile("good.key", good.key);
  folder.WriteFile("other.key", other.key);
  folder.WriteFile("expired.crt", expired.certificate);
  folder.WriteFile("expired.key", expired.key);
  folder.WriteFile("garbage.crt", "not a certificate\n");
  // Only the self-signed pair's start looks at the lock file.
  folder.WriteFile("quenmore-ftp-tls.lock/in-the-way");
  const auto with_folder = [&folder](std::string text) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, folder.Path());
    }
    return text;
  };
  TlsProgram program(folder, with_folder(c.settings));
  const std::string error = program.process().ReadLine(Stream::kErr).value_or("<nothing>");
  const std::string expected = with_folder(c.error_prefix);
  if (c.whole) {
    EXPECT_EQ(error, expected);
  } else {
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    EXPECT_GT(error.size(), expected.size()) << "no reason given";
  }
  EXPECT_EQ(program.process().WaitExit(), std::optional<int>(1));
  EXPECT_THROW(LoopbackClient::Connect(program.control), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TlsRefusalTest,
    ::testing::Values(
        RefusalCase{"OnlyCertificate", "TLS=explicit\nTLSCertificate=good.crt\n",
                    "Invalid setting TLSCertificate=@good.crt in [AppSettings]: TLSKey is not "
                    "set; give both files or neither",
                    true},
        RefusalCase{"OnlyKey", "TLS=required\nTLSKey=@good.key\n",
                    "Invalid setting TLSKey=@good.key in [AppSettings]: TLSCertificate is not "
                    "set; give both files or neither",
                    true},
        RefusalCase{"MissingFile", "TLS=explicit\nTLSCertificate=none.crt\nTLSKey=good.key\n",
                    "Invalid setting TLSCertificate=@none.crt / TLSKey=@good.key in "
                    "[AppSettings]: "},
        RefusalCase{"NoCertificate", "TLS=explicit\nTLSCertificate=garbage.crt\nTLSKey=good.key\n",
                    "Invalid setting TLSCertificate=@garbage.crt / TLSKey=@good.key in "
                    "[AppSettings]: "},
        RefusalCase{"KeyOfAnother", "TLS=implicit\nTLSCertificate=good.crt\nTLSKey=other.key\n",
                    "Invalid setting TLSCertificate=@good.crt / TLSKey=@other.key in "
                    "[AppSettings]: "},
        RefusalCase{"Expired", "TLS=explicit\nTLSCertificate=@expired.crt\nTLSKey=@expired.key\n",
                    "Invalid setting TLSCertificate=@expired.crt / TLSKey=@expired.key in "
                    "[AppSettings]: "},
        RefusalCase{"LockFileUnusable", "TLS=explicit\n",
                    "Invalid setting TLS=explicit (no TLSCertificate and TLSKey: self-signed "
                    "@quenmore-ftp-cert.pem) in [AppSettings]: Cannot lock file "
                    "@quenmore-ftp-tls.lock (Is a directory)",
                    true},
        RefusalCase{"Mode", "TLS=yes\n",
                    "Invalid setting TLS=yes in [AppSettings]: expected off, explicit, required "
                    "or implicit",
                    true}),
    [](const auto& info) { return info.param.name; });

// With TLS off nothing of it shows: FEAT as always, AUTH unknown, no
// certificate made, no implicit port.
TEST(TlsProgramTest, OffAnswersAsWithoutTls) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  TlsProgram program(folder, "");
  LoopbackClient client = ConnectWhenListening(program.control);
  client.Send("FEAT\r\n");
  std::string features;
  std::string line;
  do {
    line = client.ReadLine();
    features += line;
  } while (line.size() < 4 || line[3] != ' ');
  EXPECT_EQ(features, ProgramFeatures());
  EXPECT_EQ(Exchange(client, "AUTH TLS"), "500 'AUTH TLS': command not understood.\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "quenmore-ftp-cert.pem"));
  EXPECT_THROW(LoopbackClient::Connect(program.implicit), std::runtime_error);
}

// AUTH TLS, then the login over TLS, with the log line of the protection.
TEST(TlsProgramTest, ExplicitProtectsTheLogin) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  TlsProgram program(folder, "TLS=explicit\nPassword=pw-9\n");
  ASSERT_FALSE(program.LineMatching(kFingerprintLine).empty());
  ConnectWhenListening(program.control);  // listening now
  ASSERT_FALSE(program.LineMatching(kConnectedLine).empty());
  TlsClient client(program.control);
  EXPECT_EQ(client.ReceivePlainLine(), kGreeting);
  ASSERT_FALSE(program.LineMatching(kConnectedLine).empty());
  client.SendPlain("AUTH TLS\r\n");
  EXPECT_EQ(client.ReceivePlainLine(), kAuthOk);
  client.Handshake();
  EXPECT_FALSE(program.LineMatching(kEstablishedLine).empty());
  ExpectLogin(client);
  EXPECT_EQ(ExchangeTls(client, "PBSZ 0"), "200 PBSZ=0\r\n");
  EXPECT_EQ(ExchangeTls(client, "PROT P"), "200 Protection level set to P\r\n");
  EXPECT_EQ(ExchangeTls(client, "QUIT"), "221 Goodbye.\r\n");
}

// A protected data connection that does not resume the control
// connection's session is refused and logged while TLSRequireSessionReuse is
// on (the default), and the client's own connection then served, even from
// the same address; with the setting off, it serves the listing.
TEST(TlsProgramTest, SessionReuseSettingDecidesOnDataConnections) {
  SKIP_WITHOUT_PROGRAM();
  constexpr std::string_view refused_line =
      R"(\d\d:\d\d:\d\d 127\.0\.0\.1 user "[^"]+" Protected data connection of 127\.0\.0\.1 refused: .+)";
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required ? "required" : "not required");
    TempFolder folder;
    TlsProgram program(
        folder, required ? "TLS=explicit\n" : "TLS=explicit\nTLSRequireSessionReuse=false\n");
    ConnectWhenListening(program.control);
    TlsClient client(program.control);
    EXPECT_EQ(client.ReceivePlainLine(), kGreeting);
    client.SendPlain("AUTH TLS\r\n");
    EXPECT_EQ(client.ReceivePlainLine(), kAuthOk);
    client.Handshake();
    ExpectLogin(client);
    EXPECT_EQ(ExchangeTls(client, "PBSZ 0"), "200 PBSZ=0\r\n");
    EXPECT_EQ(ExchangeTls(client, "PROT P"), "200 Protection level set to P\r\n");
    const std::uint16_t data_port = ExtendedPassivePortOf(ExchangeTls(client, "EPSV"));
    client.Send("NLST\r\n");
    TlsClient data(data_port);
    if (required) {
      // Without the control connection's session it may be anyone from the
      // client's address: closed, and the wait for the client goes on.
      try {
        data.Handshake();
        data.ReadToEnd();
      } catch (const std::runtime_error&) {
        // Refused during or right after the handshake: either way no data.
      }
      EXPECT_EQ(client.ReceiveLine(), "125 Opening ASCII mode data connection for file list.\r\n");
      EXPECT_FALSE(program.LineMatching(refused_line).empty());
      const SessionPtr session = client.Session();
      TlsClient resuming(data_port);
      resuming.Handshake(session.get());
      EXPECT_TRUE(resuming.Resumed());
      resuming.ReadToEnd();
      EXPECT_EQ(client.ReceiveLine(), "226 Closing data connection.\r\n");
    } else {
      data.Handshake();
      EXPECT_EQ(client.ReceiveLine(), "125 Opening ASCII mode data connection for file list.\r\n");
      data.ReadToEnd();
      EXPECT_EQ(client.ReceiveLine(), "226 Closing data connection.\r\n");
      EXPECT_EQ(program.process().Transcript(Stream::kOut).find("Protected data connection"),
                std::string::npos);
    }
  }
}

// Required TLS: a login in clear, and what needs one, is refused with a
// reply naming TLS; the connection stays open, and AUTH TLS then logs in.
TEST(TlsProgramTest, RequiredRefusesLoginBeforeAuth) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  TlsProgram program(folder, "TLS=required\nPassword=pw-9\n");
  ConnectWhenListening(program.control);  // listening now
  TlsClient client(program.control);
  EXPECT_EQ(client.ReceivePlainLine(), kGreeting);
  for (const char* line : {"USER bob", "PASS pw-9", "CWD /", "RETR a.txt"}) {
    client.SendPlain(std::string(line) + "\r\n");
    EXPECT_EQ(client.ReceivePlainLine(), std::string("530 ") + kTlsFirst + "\r\n") << line;
  }
  client.SendPlain("AUTH TLS\r\n");
  EXPECT_EQ(client.ReceivePlainLine(), kAuthOk);
  client.Handshake();
  ExpectLogin(client);
}

// Implicit TLS: the greeting comes inside TLS on the implicit port, a
// client speaking no TLS there reads nothing it could take for FTP, and the
// control port still greets in clear and offers AUTH TLS.
TEST(TlsProgramTest, ImplicitGreetsInsideTls) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  TlsProgram program(folder, "TLS=implicit\n");
  ASSERT_FALSE(program.LineMatching(kFingerprintLine).empty());
  LoopbackClient plain = ConnectWhenListening(program.control);
  EXPECT_EQ(Exchange(plain, "AUTH TLS"), kAuthOk);

  TlsClient client(program.implicit);
  client.Handshake();
  EXPECT_EQ(client.ReceiveLine(), kGreeting);
  EXPECT_FALSE(program.LineMatching(kEstablishedLine).empty());
  // Already protected: AUTH has nothing to start, PBSZ and PROT choose the
  // data protection as after AUTH.
  EXPECT_EQ(ExchangeTls(client, "PBSZ 0"), "200 PBSZ=0\r\n");
  EXPECT_EQ(ExchangeTls(client, "PROT P"), "200 Protection level set to P\r\n");
  ExpectLogin(client);

  LoopbackClient stranger = LoopbackClient::Connect(program.implicit);
  stranger.Send("USER bob\r\n");
  std::string received;
  try {
    received = stranger.ReadUntilClosed();
  } catch (const std::runtime_error&) {
    // A reset: nothing readable either.
  }
  EXPECT_EQ(received.find("220"), std::string::npos) << received;
  EXPECT_EQ(received.find("331"), std::string::npos) << received;
}

}  // namespace
}  // namespace qftp::test
