// The server's certificate: loading a certificate and key, and the maker of
// self-signed ones.
#include "platform/tls/tls_certificate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/tls/tls_context.h"
#include "support/pattern_match.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using platform::TlsServerContext;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Parses the first certificate in a PEM file. The result is null when nothing parses, so a caller
// must check it before use.
X509Ptr ReadCertificate(const std::string& path) {
  const std::string pem = ReadFile(path);
  // The BIO reads straight from the bytes of `pem` without copying them. `pem` is declared first
  // so that it is destroyed last and outlives the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Works out the SHA-256 fingerprint with OpenSSL directly, so that the context's own Fingerprint()
// has an independent value to match. The 32 digest bytes become 32 hex pairs joined by 31 colons,
// 95 characters in all.
std::string DigestText(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha256(), digest, &size);
  std::string text;
  // Exactly enough for a colon, two hex digits and the terminating null.
  char pair[4];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += pair;
  }
  return text;
}

// The subject alternative names as "DNS:name" and "IP:address".
std::vector<std::string> AlternativeNames(X509* certificate) {
  std::vector<std::string> names;
  // The decoded list belongs to the caller and is freed below. It is null when the certificate has
  // no such extension; the loop condition then skips the walk and the result is empty.
  auto* list = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    if (name->type == GEN_DNS) {
      // An ASN.1 string carries its own length and need not end in a null, so the length is passed
      // along.
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                               ASN1_STRING_get0_data(name->d.dNSName)),
                                           ASN1_STRING_length(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = {};
      const int family = ASN1_STRING_length(name->d.iPAddress) == 16 ? AF_INET6 : AF_INET;
      inet_ntop(family, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
      names.push_back(std::string("IP:") + text);
    }
  }
  GENERAL_NAMES_free(list);
  return names;
}

// A folder holding a fresh self-signed pair for "localhost".
class TlsCertificateTest : public ::testing::Test {
 protected:
  // Runs before each test; a failed assertion here keeps the test body from running without its
  // pair.
  void SetUp() override {
    const auto made = platform::MakeSelfSignedCertificate({"localhost"}, certificate_, key_);
    ASSERT_TRUE(made.ok()) << made.error;
  }

  // Must stay ahead of the two paths: members are initialized in order of declaration, and both
  // paths are built from this folder.
  TempFolder folder_;
  const std::string certificate_ = folder_.Path() + "server.crt";
  const std::string key_ = folder_.Path() + "server.key";
};

// Loading refuses, with the file and OpenSSL's reason, anything a server
// could not serve with.
TEST_F(TlsCertificateTest, LoadRefusesWhatCannotServe) {
  const PemPair other = MakePemPair(-1h, 24h);
  const PemPair expired = MakePemPair(-48h, -24h);
  const PemPair early = MakePemPair(24h, 48h);
  const std::string ours = ReadFile(certificate_);
  const std::string our_key = ReadFile(key_);
  struct Case {
    const char* name;
    std::optional<std::string> certificate;  // nullopt: no file
    std::optional<std::string> key;
    std::vector<std::string> expected;  // parts of the error
  };
  const std::string c = folder_.Path() + "case.crt";
  const std::string k = folder_.Path() + "case.key";
  // Each row spoils one thing. The expired and the early certificate come with their own keys, so
  // the dates are at fault and not a mismatched pair. A key given as the certificate is valid PEM
  // of the wrong type, hence the same "no start line" as for garbage.
  const Case cases[] = {
      {"missing certificate",
       std::nullopt,
       our_key,
       {"Cannot read the certificate file " + c, "No such file or directory"}},
      {"missing key",
       ours,
       std::nullopt,
       {"Cannot read the key file " + k, "No such file or directory"}},
      {"garbage certificate",
       "not a certificate\n",
       our_key,
       {"The certificate file " + c + " holds no certificate", "no start line"}},
      {"key as certificate",
       our_key,
       our_key,
       {"The certificate file " + c + " holds no certificate", "no start line"}},
      {"garbage key",
       ours,
       "not a key\n",
       {"The key file " + k + " holds no unencrypted private key"}},
      {"another certificate's key",
       ours,
       other.key,
       {"The key in " + k + " does not belong to the certificate in " + c, "key values mismatch"}},
      {"expired",
       expired.certificate,
       expired.key,
       {"The certificate in " + c + " expired on ", "(certificate has expired)"}},
      {"not yet valid",
       early.certificate,
       early.key,
       {"The certificate in " + c + " is valid only from ", "(certificate is not yet valid)"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // All rows share the two paths, so the files of the row before must go; otherwise a nullopt
    // row would find an old file. Removing a file that isn't there is no error.
    std::filesystem::remove(c);
    std::filesystem::remove(k);
    if (row.certificate) folder_.WriteFile("case.crt", *row.certificate);
    if (row.key) folder_.WriteFile("case.key", *row.key);
    const auto loaded = TlsServerContext::Load(c, k);
    EXPECT_EQ(loaded.context, nullptr);
    for (const std::string& part : row.expected) {
      EXPECT_NE(loaded.error.find(part), std::string::npos) << loaded.error;
    }
    // Each refusal closes with its reason in parentheses and a full stop.
    EXPECT_TRUE(loaded.error.ends_with(").")) << loaded.error;
  }
  // And the matching pair loads.
  folder_.WriteFile("case.crt", other.certificate);
  // This is the key refused above beside the fixture's certificate, so that refusal came from the
  // pairing and not from the key itself.
  folder_.WriteFile("case.key", other.key);
  const auto loaded = TlsServerContext::Load(c, k);
  EXPECT_NE(loaded.context, nullptr) << loaded.error;
}

TEST_F(TlsCertificateTest, MakesASelfSignedCertificateForEveryName) {
  const std::string certificate = folder_.Path() + "made.crt";
  const std::string key = folder_.Path() + "made.key";
  // A key file already there, readable by all: replaced, never reused.
  folder_.WriteFile("made.key", "old");
  // Sets the wide mode explicitly, whatever the umask gave, so the 0600 expected below can't be
  // there beforehand.
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  // Order matters: the first name is also expected as the common name, and the alternative names
  // are compared in this sequence.
  const std::vector<std::string> names = {"ftp.example.test", "localhost", "192.0.2.7",
                                          "2001:db8::1"};
  const auto made = platform::MakeSelfSignedCertificate(names, certificate, key);
  ASSERT_TRUE(made.ok()) << made.error;

  struct stat key_status {};
  ASSERT_EQ(::stat(key.c_str(), &key_status), 0);
  EXPECT_EQ(key_status.st_mode & 0777, 0600u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    ++files;
  }
  EXPECT_EQ(files, 4u);  // the fixture's pair and this one: no leftovers

  const X509Ptr x509 = ReadCertificate(certificate);
  ASSERT_NE(x509, nullptr);
  EXPECT_EQ(AlternativeNames(x509.get()),
            (std::vector<std::string>{"DNS:ftp.example.test", "DNS:localhost", "IP:192.0.2.7",
                                      "IP:2001:db8::1"}));
  char common_name[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x509.get()), NID_commonName, common_name,
                            sizeof common_name);
  EXPECT_STREQ(common_name, "ftp.example.test");
  // Borrowed from the certificate: it must not be freed and is valid only as long as `x509`.
  EVP_PKEY* public_key = X509_get0_pubkey(x509.get());
  // Equal names only claim self-signing; the signature check on the next line proves it.
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x509.get()), X509_get_subject_name(x509.get())), 0);
  EXPECT_EQ(X509_verify(x509.get(), public_key), 1);  // signed by its own key
  char group[32] = {};
  EVP_PKEY_get_group_name(public_key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  int days = 0;
  int seconds = 0;
  // Gives whole days plus the remaining seconds, so a span one second short of 3652 days counts as
  // 3651.
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509.get()), X509_get0_notAfter(x509.get()));
  EXPECT_GE(days, 3651);  // ten calendar years: 3652 or 3653 days
  EXPECT_LE(days, 3653);

  const auto loaded = TlsServerContext::Load(certificate, key);
  ASSERT_NE(loaded.context, nullptr) << loaded.error;
  // 31 pairs with a colon and one without make the 32 bytes of a SHA-256 digest.
  EXPECT_TRUE(MatchesPattern(loaded.context->Fingerprint(), "([0-9A-F]{2}:){31}[0-9A-F]{2}"))
      << loaded.context->Fingerprint();
  EXPECT_EQ(loaded.context->Fingerprint(), DigestText(x509.get()));
}

TEST_F(TlsCertificateTest, MakerRefusesWhatItCannotMake) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string folder;
    std::string expected;
  };
  // The bad name stands second, behind a good one, so checking just the first name would not pass.
  const Case cases[] = {
      {"no names", {}, folder_.Path(), "No host name or address to make a certificate for."},
      {"not a name",
       {"localhost", "two words"},
       folder_.Path(),
       "\"two words\" is neither a host name nor an IP address"},
      {"no such folder", {"localhost"}, folder_.Path() + "missing/", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made =
        platform::MakeSelfSignedCertificate(c.names, c.folder + "x.crt", c.folder + "x.key");
    EXPECT_FALSE(made.ok());
    EXPECT_NE(made.error.find(c.expected), std::string::npos) << made.error;
    // A refusal must leave no key file behind.
    EXPECT_FALSE(std::filesystem::exists(c.folder + "x.key"));
  }
}

}  // namespace
}  // namespace qftp::test
