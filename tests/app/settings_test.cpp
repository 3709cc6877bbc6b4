// The settings file: the profile-reading rules and the derivation of the
// program's settings from it.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/profile_reader.h"

namespace qftp::app {
namespace {

using platform::ProfileFile;

// The settings that `lines` below [AppSettings] give; nullopt when they stop
// the start, which must then be with exactly `refusal` (empty: no refusal
// expected, and any fails the test). `label` names the case.
std::optional<AppSettings> LoadOrRefuse(const std::string& lines, const std::string& refusal,
                                        const std::string& label) {
  const ProfileFile profile = ProfileFile::FromText("[AppSettings]\n" + lines);
  if (refusal.empty()) return LoadAppSettings(profile, "/p/");
  try {
    LoadAppSettings(profile, "/p/");
    ADD_FAILURE() << label << ": accepted";
  } catch (const SettingsError& error) {
    EXPECT_EQ(error.what(), refusal) << label;
  }
  return std::nullopt;
}

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;
};

TEST(ProfileFileTest, ReadsWithTheWindowsProfileRules) {
  const std::string long_value(3000, 'x');
  const std::vector<ReadCase> cases = {
      {"plain", "[AppSettings]\nDataDir=/srv/ftp\n", "AppSettings", "DataDir", "/srv/ftp"},
      {"section case", "[appsettings]\nDataDir=a\n", "AppSettings", "DataDir", "a"},
      {"key case", "[AppSettings]\nDATADIR=a\n", "AppSettings", "datadir", "a"},
      {"blanks trimmed", "  [ AppSettings ]  \n \t Password \t= \t se cret \t\n", "AppSettings",
       "Password", "se cret"},
      {"quotes removed", "[S]\nk=\"  padded  \"\n", "S", "k", "  padded  "},
      {"quotes after trim", "[S]\nk =  \"q\"  \n", "S", "k", "q"},
      {"inner quote kept", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
      {"one quote kept", "[S]\nk=\"\n", "S", "k", "\""},
      {"only quotes", "[S]\nk=\"\"\n", "S", "k", ""},
      {"first key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
      {"first section only", "[S]\nother=1\n[T]\nk=t\n[s]\nk=2\n", "S", "k", ""},
      {"first section wins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
      {"other section skipped", "[T]\nk=t\n[S]\nk=s\n", "S", "k", "s"},
      {"key before any section", "k=0\n[S]\nj=1\n", "S", "k", ""},
      {"comment", "[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k", "3"},
      {"semicolon in value kept", "[S]\nk=a;b\n", "S", "k", "a;b"},
      {"equals in value kept", "[S]\nk=a=b\n", "S", "k", "a=b"},
      {"key without equals", "[S]\nk\nk=1\n", "S", "k", ""},
      {"empty value", "[S]\nk=\n", "S", "k", ""},
      {"missing key", "[S]\nj=1\n", "S", "k", ""},
      {"missing section", "[T]\nk=1\n", "S", "k", ""},
      {"empty text", "", "S", "k", ""},
      {"no final newline", "[S]\nk=end", "S", "k", "end"},
      {"CR LF", "[S]\r\nj=0\r\nk = v \r\n", "S", "k", "v"},
      {"bare CR", "[S]\rk=v\r", "S", "k", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
      {"NUL ends value", std::string("[S]\nk=ab\0cd\nj=1\n", 17), "S", "k", "ab"},
      {"cut at 2047", "[S]\nk=" + long_value + "\n", "S", "k", long_value.substr(0, 2047)},
      {"quoted then cut", "[S]\nk=\"" + long_value + "\"\n", "S", "k", long_value.substr(0, 2047)},
      {"exactly 2047", "[S]\nk=" + long_value.substr(0, 2047), "S", "k",
       long_value.substr(0, 2047)},
      {"bracket in section name", "[A]B]\nk=1\n", "A]B", "k", "1"},
      {"unclosed bracket is no header", "[S]\n[k=1\nk=2\n", "S", "k", "2"},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ProfileFile::FromText(c.text).ReadString(c.section, c.key), c.expected) << c.name;
  }
}

TEST(ProfileFileTest, SurvivesGarbageAndVeryLongLines) {
  std::string garbage;
  for (int i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  const std::string huge_line(5'000'000, '[');
  const std::vector<std::string> texts = {
      garbage,
      "[S]\n" + garbage + "\nk=after\n",
      huge_line + "\n[S]\nk=after\n",
      "[S]\n" + std::string(5'000'000, ' ') + "k=after\n",
      std::string(100000, '\0') + "\n[S]\nk=after\n",
  };
  for (const std::string& text : texts) {
    const std::string value = ProfileFile::FromText(text).ReadString("S", "k");
    EXPECT_TRUE(value.empty() || value == "after");
  }
  EXPECT_EQ(ProfileFile::FromText(texts[2]).ReadString("S", "k"), "after");
  EXPECT_EQ(ProfileFile::FromText(texts[3]).ReadString("S", "k"), "after");
  EXPECT_EQ(ProfileFile::FromText(texts[4]).ReadString("S", "k"), "after");
}

class ProfileFileLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::path(testing::TempDir()) /
        ("profile_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path folder_;
};

TEST_F(ProfileFileLoadTest, ReadsAFileAndTreatsMissingOrUnreadableAsEmpty) {
  const std::string path = Write("q.ini", "[AppSettings]\r\nPassword=\"s3cret\"\r\n");
  EXPECT_EQ(ProfileFile::Load(path).ReadString("appsettings", "password"), "s3cret");

  EXPECT_EQ(
      ProfileFile::Load((folder_ / "absent.ini").string()).ReadString("AppSettings", "Password"),
      "");
  EXPECT_EQ(ProfileFile::Load(folder_.string()).ReadString("AppSettings", "Password"), "");

  std::string binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 31 + 7) % 256));
  EXPECT_EQ(ProfileFile::Load(Write("binary.ini", binary)).ReadString("AppSettings", "Password"),
            "");
}

// The first five settings; the passive-mode ones have their own table.
struct BasicSettings {
  std::string ProgramFolder;
  std::string PostRun;
  std::string DataDir;
  std::string Password;
  bool IgnoreExtension;
};

struct DeriveCase {
  const char* name;
  std::string text;
  std::string program_folder;
  BasicSettings expected;
};

TEST(LoadAppSettingsTest, DerivesTheSettings) {
  const std::vector<DeriveCase> cases = {
      {"no file", "", "/opt/q/", {"/opt/q/", "", "/opt/q/", "", false}},
      {"folder without slash", "", "/opt/q", {"/opt/q/", "", "/opt/q/", "", false}},
      {"empty folder", "", "", {"./", "", "./", "", false}},
      {"DataDir without slash",
       "[AppSettings]\nDataDir=/srv/ftp\n",
       "/opt/q/",
       {"/opt/q/", "", "/srv/ftp/", "", false}},
      {"DataDir with slash",
       "[AppSettings]\nDataDir=/srv/ftp/\n",
       "/opt/q/",
       {"/opt/q/", "", "/srv/ftp/", "", false}},
      {"DataDir relative",
       "[AppSettings]\nDataDir=up\n",
       "/opt/q/",
       {"/opt/q/", "", "up/", "", false}},
      {"DataDir blank",
       "[AppSettings]\nDataDir=   \n",
       "/opt/q/",
       {"/opt/q/", "", "/opt/q/", "", false}},
      {"TRUE", "[AppSettings]\nIgnoreExtension=TRUE\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"True", "[AppSettings]\nIgnoreExtension=True\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"true quoted",
       "[AppSettings]\nIgnoreExtension=\" true \"\n",
       "/p/",
       {"/p/", "", "/p/", "", false}},
      {"true", "[appsettings]\nignoreextension = true\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"1", "[AppSettings]\nIgnoreExtension=1\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"yes", "[AppSettings]\nIgnoreExtension=yes\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"empty", "[AppSettings]\nIgnoreExtension=\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"truex", "[AppSettings]\nIgnoreExtension=truex\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"password and post-run as read",
       "[AppSettings]\nPassword= PaSs \nPostRun=/usr/bin/x y\n",
       "/p/",
       {"/p/", "/usr/bin/x y", "/p/", "PaSs", false}},
      {"other section ignored",
       "[Other]\nPassword=p\nDataDir=/d\n",
       "/p/",
       {"/p/", "", "/p/", "", false}},
  };
  for (const DeriveCase& c : cases) {
    const AppSettings got = LoadAppSettings(ProfileFile::FromText(c.text), c.program_folder);
    EXPECT_EQ(got.ProgramFolder, c.expected.ProgramFolder) << c.name;
    EXPECT_EQ(got.PostRun, c.expected.PostRun) << c.name;
    EXPECT_EQ(got.DataDir, c.expected.DataDir) << c.name;
    EXPECT_EQ(got.Password, c.expected.Password) << c.name;
    EXPECT_EQ(got.IgnoreExtension, c.expected.IgnoreExtension) << c.name;
  }
}

// Flushing uploads is the safe default: only "false" turns it off.
TEST(LoadAppSettingsTest, SyncUploadsIsOnUnlessSwitchedOffInWords) {
  const struct {
    const char* line;
    bool sync;
  } cases[] = {
      {"", true},
      {"SyncUploads=\n", true},
      {"SyncUploads=true\n", true},
      {"SyncUploads=0\n", true},
      {"SyncUploads=no\n", true},
      {"SyncUploads=false\n", false},
      {"syncuploads = FALSE\n", false},
      {"SyncUploads=False\n", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("[AppSettings]\n") + c.line;
    EXPECT_EQ(LoadAppSettings(ProfileFile::FromText(text), "/p/").SyncUploads, c.sync) << c.line;
  }
}

struct PassiveCase {
  const char* name;
  std::string lines;  // below [AppSettings]
  PassivePortRange ports;
  std::string address;
  std::string error;  // non-empty: LoadAppSettings refuses with this message
};

// PassivePorts and PassiveAddress: accepted forms and the start-up error for
// each kind of unusable value, which names the key.
TEST(LoadAppSettingsTest, PassivePortsAndAddress) {
  const std::string ports = "Invalid setting PassivePorts=";
  const std::string malformed = " in [AppSettings]: expected a port N or a range A-B";
  const std::string address = "Invalid setting PassiveAddress=";
  const std::string not_ipv4 = " in [AppSettings]: expected an IPv4 address such as 203.0.113.7";
  const std::vector<PassiveCase> cases = {
      {"defaults", "", {50020, 50020}, "", ""},
      {"empty values", "PassivePorts=\nPassiveAddress=\n", {50020, 50020}, "", ""},
      {"range", "PassivePorts=50020-50119\n", {50020, 50119}, "", ""},
      {"range with blanks", "PassivePorts=6000 - 6010\n", {6000, 6010}, "", ""},
      {"single port", "PassivePorts=2121\n", {2121, 2121}, "", ""},
      {"one-port range", "PassivePorts=7000-7000\n", {7000, 7000}, "", ""},
      {"widest range", "PassivePorts=1-65535\n", {1, 65535}, "", ""},
      {"reversed",
       "PassivePorts=50119-50020\n",
       {},
       "",
       ports + "50119-50020 in [AppSettings]: the first port is above the last"},
      {"above 65535",
       "PassivePorts=50000-70000\n",
       {},
       "",
       ports + "50000-70000 in [AppSettings]: ports are 1 to 65535"},
      {"single above 65535",
       "PassivePorts=65536\n",
       {},
       "",
       ports + "65536 in [AppSettings]: ports are 1 to 65535"},
      {"range from 0",
       "PassivePorts=0-100\n",
       {},
       "",
       ports + "0-100 in [AppSettings]: a range's ports are 1 to 65535"},
      {"letters", "PassivePorts=abc\n", {}, "", ports + "abc" + malformed},
      {"open range", "PassivePorts=50020-\n", {}, "", ports + "50020-" + malformed},
      {"three parts", "PassivePorts=1-2-3\n", {}, "", ports + "1-2-3" + malformed},
      {"negative", "PassivePorts=-5\n", {}, "", ports + "-5" + malformed},
      {"comma", "PassivePorts=50020,50021\n", {}, "", ports + "50020,50021" + malformed},
      {"huge number",
       "PassivePorts=99999999999999999999\n",
       {},
       "",
       ports + "99999999999999999999" + malformed},
      {"address", "PassiveAddress=203.0.113.7\n", {}, "203.0.113.7", ""},
      {"address with leading zeros", "PassiveAddress=010.000.1.2\n", {}, "10.0.1.2", ""},
      {"address and range",
       "PassiveAddress=192.168.1.1\nPassivePorts=6000-6001\n",
       {6000, 6001},
       "192.168.1.1",
       ""},
      {"address part above 255",
       "PassiveAddress=203.0.113.256\n",
       {},
       "",
       address + "203.0.113.256" + not_ipv4},
      {"three address parts",
       "PassiveAddress=203.0.113\n",
       {},
       "",
       address + "203.0.113" + not_ipv4},
      {"five address parts",
       "PassiveAddress=1.2.3.4.5\n",
       {},
       "",
       address + "1.2.3.4.5" + not_ipv4},
      {"trailing dot", "PassiveAddress=1.2.3.4.\n", {}, "", address + "1.2.3.4." + not_ipv4},
      {"host name",
       "PassiveAddress=ftp.example.org\n",
       {},
       "",
       address + "ftp.example.org" + not_ipv4},
      {"IPv6", "PassiveAddress=2001:db8::1\n", {}, "", address + "2001:db8::1" + not_ipv4},
      {"blank inside", "PassiveAddress=1.2. 3.4\n", {}, "", address + "1.2. 3.4" + not_ipv4},
      {"four digits", "PassiveAddress=1.2.3.0004\n", {}, "", address + "1.2.3.0004" + not_ipv4},
  };
  for (const PassiveCase& c : cases) {
    const std::optional<AppSettings> got = LoadOrRefuse(c.lines, c.error, c.name);
    if (!got) continue;
    EXPECT_EQ(got->PassivePorts, c.ports) << c.name;
    EXPECT_EQ(got->PassiveAddress, c.address) << c.name;
  }
}

// IdleTimeout and LoginTimeout: whole seconds from 0 (never) to one day,
// each on its own; anything else stops the start with the key named.
TEST(LoadAppSettingsTest, IdleAndLoginTimeouts) {
  const std::string refused =
      " in [AppSettings]: expected whole seconds from 0 to 86400 (0: never)";
  const struct {
    const char* line;  // below [AppSettings]
    long long idle;
    long long login;
    std::string error;  // non-empty: refused with this message
  } cases[] = {
      {"", 900, 60, ""},
      {"IdleTimeout=\n", 900, 60, ""},
      {"IdleTimeout=300\n", 300, 60, ""},
      {"idletimeout = 60 \n", 60, 60, ""},
      {"IdleTimeout=0\n", 0, 60, ""},
      {"IdleTimeout=1\n", 1, 60, ""},
      {"IdleTimeout=86400\n", 86400, 60, ""},
      {"IdleTimeout=0900\n", 900, 60, ""},
      {"IdleTimeout=86401\n", 0, 0, "Invalid setting IdleTimeout=86401" + refused},
      {"IdleTimeout=-1\n", 0, 0, "Invalid setting IdleTimeout=-1" + refused},
      {"IdleTimeout=+5\n", 0, 0, "Invalid setting IdleTimeout=+5" + refused},
      {"IdleTimeout=1.5\n", 0, 0, "Invalid setting IdleTimeout=1.5" + refused},
      {"IdleTimeout=15m\n", 0, 0, "Invalid setting IdleTimeout=15m" + refused},
      {"IdleTimeout=1 000\n", 0, 0, "Invalid setting IdleTimeout=1 000" + refused},
      {"IdleTimeout=never\n", 0, 0, "Invalid setting IdleTimeout=never" + refused},
      {"IdleTimeout=99999999999999999999\n", 0, 0,
       "Invalid setting IdleTimeout=99999999999999999999" + refused},
      {"LoginTimeout=\n", 900, 60, ""},
      {"LoginTimeout=0\n", 900, 0, ""},
      {"LoginTimeout=3\n", 900, 3, ""},
      {"logintimeout = 120 \n", 900, 120, ""},
      {"LoginTimeout=86400\n", 900, 86400, ""},
      // Neither bound is held to the other.
      {"IdleTimeout=30\nLoginTimeout=600\n", 30, 600, ""},
      {"IdleTimeout=0\nLoginTimeout=0\n", 0, 0, ""},
      {"LoginTimeout=86401\n", 0, 0, "Invalid setting LoginTimeout=86401" + refused},
      {"LoginTimeout=-1\n", 0, 0, "Invalid setting LoginTimeout=-1" + refused},
      {"LoginTimeout=2.5\n", 0, 0, "Invalid setting LoginTimeout=2.5" + refused},
      {"LoginTimeout=60s\n", 0, 0, "Invalid setting LoginTimeout=60s" + refused},
      {"LoginTimeout=off\n", 0, 0, "Invalid setting LoginTimeout=off" + refused},
      {"IdleTimeout=900\nLoginTimeout=1e3\n", 0, 0, "Invalid setting LoginTimeout=1e3" + refused},
  };
  for (const auto& c : cases) {
    const std::optional<AppSettings> got = LoadOrRefuse(c.line, c.error, c.line);
    if (!got) continue;
    EXPECT_EQ(got->IdleTimeout.count(), c.idle) << c.line;
    EXPECT_EQ(got->LoginTimeout.count(), c.login) << c.line;
  }
}

// PostRunLimit: how many post-upload programs run at once, 1 to 64; anything
// else stops the start with the key named.
TEST(LoadAppSettingsTest, PostRunLimit) {
  const std::string refused = " in [AppSettings]: expected a whole number from 1 to 64";
  const struct {
    const char* value;  // nullptr: no PostRunLimit line
    std::size_t limit;
    bool accepted;
  } cases[] = {
      {nullptr, 4, true}, {"", 4, true},     {"1", 1, true},    {"64", 64, true},
      {"8", 8, true},     {"08", 8, true},   {" 3 ", 3, true},  {"0", 0, false},
      {"65", 0, false},   {"-1", 0, false},  {"+2", 0, false},  {"2.5", 0, false},
      {"4x", 0, false},   {"two", 0, false}, {"1 2", 0, false}, {"99999999999999999999", 0, false},
  };
  for (const auto& c : cases) {
    const std::string line = c.value ? "PostRunLimit=" + std::string(c.value) : "";
    const std::optional<AppSettings> got =
        LoadOrRefuse(line, c.accepted ? "" : "Invalid setting " + line + refused, line);
    if (!got) continue;
    EXPECT_EQ(got->PostRunLimit, c.limit) << line;
  }
}

// MaxSessionsPerAddress: sessions at once from one address, 0 (no cap) to
// 100000, 50 when unset; anything else stops the start with the key named.
// The cap in all is no key: it comes from the descriptor limit at start.
TEST(LoadAppSettingsTest, MaxSessionsPerAddress) {
  const std::string refused =
      " in [AppSettings]: expected a whole number from 0 to 100000 (0: no cap)";
  const struct {
    const char* value;  // nullptr: no MaxSessionsPerAddress line
    std::size_t cap;
    bool accepted;
  } cases[] = {
      {nullptr, 50, true},  {"", 50, true},
      {"0", 0, true},       {"1", 1, true},
      {"3", 3, true},       {"050", 50, true},
      {" 7 ", 7, true},     {"100000", 100000, true},
      {"100001", 0, false}, {"-1", 0, false},
      {"+5", 0, false},     {"2.5", 0, false},
      {"50x", 0, false},    {"none", 0, false},
      {"1 0", 0, false},    {"99999999999999999999", 0, false},
  };
  for (const auto& c : cases) {
    const std::string line = c.value ? "MaxSessionsPerAddress=" + std::string(c.value) : "";
    const std::optional<AppSettings> got =
        LoadOrRefuse(line, c.accepted ? "" : "Invalid setting " + line + refused, line);
    if (!got) continue;
    EXPECT_EQ(got->MaxSessionsPerAddress, c.cap) << line;
    EXPECT_EQ(got->MaxSessions, 0u);
  }
}

TEST(SettingsPathTest, NamesTheFileBesideTheProgram) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/q/quenmore-ftp", "/opt/q/quenmore-ftp.ini"},
      {"/opt/q/quenmore-ftp.exe", "/opt/q/quenmore-ftp.ini"},
      {"/opt/q.d/quenmore-ftp", "/opt/q.d/quenmore-ftp.ini"},
      {"quenmore-ftp", "quenmore-ftp.ini"},
  };
  for (const auto& [executable, expected] : cases) {
    EXPECT_EQ(SettingsPathBeside(executable), expected) << executable;
  }
  EXPECT_EQ(ProgramFolderOf("/opt/q/quenmore-ftp"), "/opt/q/");
  EXPECT_EQ(ProgramFolderOf("/quenmore-ftp"), "/");
  EXPECT_EQ(ProgramFolderOf("quenmore-ftp"), "./");
}

}  // namespace
}  // namespace qftp::app

namespace qftp::app {
namespace {

// The TLS keys: each value accepted and what it gives, each refusal naming
// the key and the value.
TEST(LoadAppSettingsTest, TlsKeys) {
  const std::string in = " in [AppSettings]: ";
  const struct {
    const char* lines;  // below [AppSettings]
    TlsMode mode;
    std::uint16_t implicit_port;
    bool session_reuse;
    std::string error;  // non-empty: refused with this message
  } cases[] = {
      {"", TlsMode::kOff, 990, true, ""},
      {"TLS=\n", TlsMode::kOff, 990, true, ""},
      {"TLS=off\n", TlsMode::kOff, 990, true, ""},
      {"TLS=Explicit\n", TlsMode::kExplicit, 990, true, ""},
      {"tls = required \n", TlsMode::kRequired, 990, true, ""},
      {"TLS=IMPLICIT\nImplicitTLSPort=2990\n", TlsMode::kImplicit, 2990, true, ""},
      {"ImplicitTLSPort=1\n", TlsMode::kOff, 1, true, ""},
      {"ImplicitTLSPort=65535\n", TlsMode::kOff, 65535, true, ""},
      {"TLSRequireSessionReuse=FALSE\n", TlsMode::kOff, 990, false, ""},
      {"TLSRequireSessionReuse=true\n", TlsMode::kOff, 990, true, ""},
      {"TLS=on\n", TlsMode::kOff, 0, true,
       "Invalid setting TLS=on" + in + "expected off, explicit, required or implicit"},
      {"TLS=auth\n", TlsMode::kOff, 0, true,
       "Invalid setting TLS=auth" + in + "expected off, explicit, required or implicit"},
      {"ImplicitTLSPort=0\n", TlsMode::kOff, 0, true,
       "Invalid setting ImplicitTLSPort=0" + in + "expected a port from 1 to 65535"},
      {"ImplicitTLSPort=65536\n", TlsMode::kOff, 0, true,
       "Invalid setting ImplicitTLSPort=65536" + in + "expected a port from 1 to 65535"},
      {"ImplicitTLSPort=ftps\n", TlsMode::kOff, 0, true,
       "Invalid setting ImplicitTLSPort=ftps" + in + "expected a port from 1 to 65535"},
      {"TLSRequireSessionReuse=no\n", TlsMode::kOff, 0, true,
       "Invalid setting TLSRequireSessionReuse=no" + in + "expected true or false"},
  };
  for (const auto& c : cases) {
    const std::optional<AppSettings> got = LoadOrRefuse(c.lines, c.error, c.lines);
    if (!got) continue;
    EXPECT_EQ(got->Tls, c.mode) << c.lines;
    EXPECT_EQ(got->ImplicitTlsPort, c.implicit_port) << c.lines;
    EXPECT_EQ(got->TlsRequireSessionReuse, c.session_reuse) << c.lines;
  }
  const AppSettings named = LoadAppSettings(
      ProfileFile::FromText("[AppSettings]\nTLSCertificate=c.pem\nTLSKey=/k/key.pem\n"), "/p/");
  EXPECT_EQ(named.TlsCertificate, "c.pem");
  EXPECT_EQ(named.TlsKey, "/k/key.pem");
}

TEST(SettingsPathTest, TlsFilesAreRelativeToTheSettingsFile) {
  EXPECT_EQ(PathBesideSettings("/etc/q.ini", "certs/c.pem"), "/etc/certs/c.pem");
  EXPECT_EQ(PathBesideSettings("/etc/q.ini", "/srv/c.pem"), "/srv/c.pem");
  EXPECT_EQ(PathBesideSettings("/etc/q.ini", ""), "");
  EXPECT_EQ(PathBesideSettings("q.ini", "c.pem"), "./c.pem");
}

}  // namespace
}  // namespace qftp::app
