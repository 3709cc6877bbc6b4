// HELP, HELP <command>, SITE HELP, the canned commands and the protected
// commands, over real sockets; FormatHelpColumns as a pure function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/help_command.h"
#include "control/ftp_server.h"
#include "listing/mlst_facts.h"
#include "support/form_fixture.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

struct Exchanged {
  std::string send;
  std::string reply;
};

// The program's engine with every event it will serve once transfers exist:
// the store and retrieve events are assigned too (doing nothing), so HELP
// lists what the finished program lists.
FormOptions WithTransferEvents() {
  FormOptions options;
  options.configure = [](app::DropBoxServer& form) {
    form.engine.OnStoreFile = [](auto&&...) {};
    form.engine.OnRetrieveFile = [](auto&&...) {};
  };
  return options;
}

class HelpTest : public ::testing::Test {
 protected:
  FormFixture fixture_{WithTransferEvents()};
};

TEST_F(HelpTest, ListsTheProgramsCommandsInElevenLines) {
  LoopbackClient client = fixture_.Connect();
  EXPECT_EQ(Exchange(client, "HELP"),
            "214-The following commands are recognized (* => unimplemented, + => extension).\r\n"
            "214-    ABOR      EPSV      MLSD      NOOP      RETR      STOR      XPWD      \r\n"
            "214-    ACCT*     FEAT      MLST      OPTS      RMD       STOU      XRMD      \r\n"
            "214-    ALLO      HELP      MODE      PASS      RNFR*     STRU      \r\n"
            "214-    APPE      LIST      MRCP*     PASV      RNTO*     SYST      \r\n"
            "214-    CDUP      MAIL*     MRSQ*     PORT      SITE      TYPE      \r\n"
            "214-    CLNT      MDTM      MSAM*     PWD       SIZE      USER      \r\n"
            "214-    CWD       MFCT      MSND*     QUIT      SMNT      XCUP      \r\n"
            "214-    DELE      MKD       MSOM*     REIN      SPSV      XCWD      \r\n"
            "214-    EPRT      MLFL*     NLST      REST      STAT      XMKD      \r\n"
            "214 \r\n");
}

TEST_F(HelpTest, ExplainsTheFirstWordOnly) {
  const Exchanged cases[] = {
      {"help rnfr", "214 RNFR        (rename from); unimplemented.\r\n"},
      {"HELP CWD", "214 Syntax: CWD [ <sp> directory-name ]\r\n"},
      {"HELP xpwd", "214 Syntax: PWD (return current directory)\r\n"},
      {"HELP type", "214 Syntax: TYPE <sp> [ A | E | I | L ]\r\n"},
      {"HELP RETR", "214 Syntax: RETR <sp> file-name\r\n"},
      {"HELP acct", "214 ACCT        (specify account); unimplemented.\r\n"},
      {"HELP SITE", "214 Ok\r\n"},
      {"HELP P@SW", "502 Unknown command P@SW.\r\n"},
      {"HELP mdtm", "214 Syntax: MDTM <sp> path-name\r\n"},
      {"HELP conf", "502 Unknown command CONF.\r\n"},
      {"HELP zork", "502 Unknown command ZORK.\r\n"},
      {"HELP CWD RETR", "214 Syntax: CWD [ <sp> directory-name ]\r\n"},
  };
  LoopbackClient client = fixture_.Connect();
  for (const Exchanged& c : cases) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
}

TEST_F(HelpTest, SiteHelpNeedsLoginAndListsZone) {
  const std::string zone_only =
      "214-The following SITE commands are supported:\r\n"
      "214     ZONE      \r\n";
  LoopbackClient anonymous = fixture_.Connect();
  EXPECT_EQ(Exchange(anonymous, "SITE HELP"), "530 Not logged in.\r\n");

  LoopbackClient client = fixture_.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "SITE HELP"), zone_only);
  EXPECT_EQ(Exchange(client, "site help chmod"), zone_only);
}

// Answered without login and without looking at arguments; the protected
// commands get the unknown-command answer and nothing after it, which the
// next exchange on the same connection proves.
TEST_F(HelpTest, CannedAndProtectedCommandsBeforeLogin) {
  const Exchanged cases[] = {
      {"NOOP", "200 NOOP Command successful.\r\n"},
      {"noop extra words", "200 NOOP Command successful.\r\n"},
      {"ACCT x", "502 \"ACCT\" Command not implemented.\r\n"},
      {"MIC", "500 'MIC': command not understood.\r\n"},
      {"MAIL x", "502 \"MAIL\" Command not implemented.\r\n"},
      {"CONF", "500 'CONF': command not understood.\r\n"},
      {"MRCP", "502 \"MRCP\" Command not implemented.\r\n"},
      {"ENC", "500 'ENC': command not understood.\r\n"},
      {"MLFL", "502 \"MLFL\" Command not implemented.\r\n"},
      {"NOOP", "200 NOOP Command successful.\r\n"},
  };
  LoopbackClient client = fixture_.Connect();
  for (const Exchanged& c : cases) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
  // SMNT's text is ours to word; its code is fixed.
  const std::string smnt = Exchange(client, "SMNT x");
  EXPECT_EQ(smnt.substr(0, 4), "502 ") << smnt;
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

// An engine with no events at all: the commands that depend on one are
// starred, and SIZE (offered only with its event) is not listed.
TEST(HelpStarsTest, StarsCommandsWhoseEventsAreUnassigned) {
  TFTPServer server{RegisterFtpCommands};
  server.DefaultPort = 0;
  server.BindAddress = "127.0.0.1";
  server.SetActive(true);
  LoopbackClient client = LoopbackClient::Connect(server.BoundPort());
  client.ReadLine();  // greeting

  std::vector<std::string> cells;
  {
    std::istringstream reply(Exchange(client, "HELP"));
    std::string line;
    std::getline(reply, line);  // lead-in
    while (std::getline(reply, line)) {
      std::istringstream words(line.substr(4));
      for (std::string word; words >> word;) cells.push_back(word);
    }
  }
  auto listed = [&](const std::string& cell) {
    return std::count(cells.begin(), cells.end(), cell) == 1;
  };
  for (const char* starred :
       {"RETR*", "STOR*", "STOU*", "APPE*", "RNFR*", "RNTO*", "DELE*", "LIST*", "NLST*", "CWD*",
        "XCWD*", "CDUP*", "XCUP*", "RMD*", "XRMD*", "MKD*", "XMKD*", "ACCT*", "MAIL*"}) {
    EXPECT_TRUE(listed(starred)) << starred;
  }
  for (const char* plain : {"SYST", "PWD", "XPWD", "HELP", "SMNT", "USER"}) {
    EXPECT_TRUE(listed(plain)) << plain;
  }
  for (const char* absent : {"SIZE", "SIZE*", "MDTM", "AUTH", "P@SW", "CWD", "LIST"}) {
    EXPECT_FALSE(listed(absent)) << absent;
  }
  EXPECT_EQ(cells.size(), 54u);

  const Exchanged explained[] = {
      {"HELP CWD", "214 CWD         (change working directory); unimplemented.\r\n"},
      {"HELP nlst", "214 NLIST       (name-list); unimplemented.\r\n"},
      {"HELP xcup", "214 XCDUP       (change to parent directory); unimplemented.\r\n"},
      {"HELP RMD", "214 RMD         (remove Directory); unimplemented.\r\n"},
      {"HELP SYST", "214 Syntax: SYST (get type of operating system)\r\n"},
      {"HELP SIZE", "502 Unknown command SIZE.\r\n"},
  };
  for (const Exchanged& c : explained) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
}

// What HELP, HELP <word>, SITE HELP and FEAT answer under a table of server
// configurations, byte for byte, kept in help_and_features.txt beside this
// file: any change to the command table that changes what a client reads
// shows here. QFTP_RECORD_REPLIES=1 rewrites the file from the running code
// instead (for a deliberate change, then read its diff).
class HelpAndFeaturesTranscript : public ::testing::Test {
 protected:
  using Send = std::function<std::string(const std::string&)>;

  struct Configuration {
    const char* name;
    std::function<void(TFTPServer&)> configure;
  };

  static void AllEvents(TFTPServer& s) {
    s.OnChangeDirectory = [](auto&&...) {};
    s.OnMakeDirectory = [](auto&&...) {};
    s.OnRemoveDirectory = [](auto&&...) {};
    s.OnDeleteFile = [](auto&&...) {};
    s.OnGetFileSize = [](auto&&...) {};
    s.OnGetFileDate = [](auto&&...) {};
    s.OnRetrieveFile = [](auto&&...) {};
    s.OnStoreFile = [](auto&&...) {};
    s.OnListDirectory = [](auto&&...) {};
    s.OnRenameFile = [](auto&&...) {};
    s.OnCombineFiles = [](auto&&...) {};
    s.OnCRCFile = [](auto&&...) {};
    s.OnSetCreationTime = [](auto&&...) {};
    s.OnSetModifiedTime = [](auto&&...) {};
    s.OnSetATTRIB = [](auto&&...) {};
    s.OnSiteUMASK = [](auto&&...) {};
    s.OnSiteCHMOD = [](auto&&...) {};
    s.OnSiteCHOWN = [](auto&&...) {};
    s.OnSiteCHGRP = [](auto&&...) {};
    s.OnSiteUTIME = [](auto&&...) {};
    s.OnClientID = [](auto&&...) {};
  }

  // Every line of every reply, CR shown as \r, other control bytes as \xHH.
  static std::string Escaped(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\r') {
        text += "\\r";
      } else if (c == '\n') {
        text += "\n";
      } else if (c == '\\') {
        text += "\\\\";
      } else if (byte < 0x20 || byte >= 0x7f) {
        constexpr char kHex[] = "0123456789ABCDEF";
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
      } else {
        text += c;
      }
    }
    return text;
  }

  // The exchanges of one configuration: FEAT, HELP and HELP for every
  // registered word (and an unknown one), then SITE HELP after a login
  // attempt, whose own replies belong to other tests.
  static std::string Transcript(const TFTPServer& server, const Send& send) {
    std::vector<std::string> lines{"FEAT", "HELP", "HELP zork", "help cwd"};
    for (std::size_t i = 0; i < server.CommandHandlers.Count(); ++i) {
      lines.push_back("HELP " + server.CommandHandlers[i].Command);
    }
    std::string text;
    for (const std::string& line : lines) text += "> " + line + "\n" + Escaped(send(line));
    send("USER bob");
    send("PASS secret");
    for (const std::string line : {"SITE HELP", "SITE HELP CHMOD"}) {
      text += "> " + line + "\n" + Escaped(send(line));
    }
    return text;
  }

  std::string EngineTranscript(const Configuration& c) {
    TFTPServer server{RegisterFtpCommands};
    server.DefaultPort = 0;
    server.BindAddress = "127.0.0.1";
    server.OnUserLogin = [](TFTPServerContext&, const std::string&, const std::string&,
                            bool& authenticated) { authenticated = true; };
    c.configure(server);
    server.SetActive(true);
    std::string text;
    if (server.UseTLS() == TUseTLS::utUseImplicitTLS) {
      TlsClient client(server.BoundPort());
      client.Handshake();
      client.ReceiveLine();  // greeting
      text = Transcript(server, [&](const std::string& line) { return ExchangeTls(client, line); });
    } else {
      LoopbackClient client = LoopbackClient::Connect(server.BoundPort());
      client.ReadLine();  // greeting
      text = Transcript(server, [&](const std::string& line) { return Exchange(client, line); });
    }
    server.SetActive(false);
    return text;
  }

  std::shared_ptr<const platform::TlsServerContext> Certificate() {
    if (!certificate_) certificate_ = MakeServerContext(folder_.Path());
    return certificate_;
  }

  TempFolder folder_;
  std::shared_ptr<const platform::TlsServerContext> certificate_;
};

TEST_F(HelpAndFeaturesTranscript, MatchesTheRecordedReplies) {
  // Only whether a file system is attached matters to HELP and FEAT; the
  // engine never reaches into it for them.
  static int file_system_marker = 0;
  auto tls = [this](TUseTLS use) {
    return [this, use](TFTPServer& s) {
      s.TLSContext = Certificate();
      s.SetUseTLS(use);
    };
  };
  const Configuration configurations[] = {
      {"no events, TLS off", [](TFTPServer&) {}},
      {"certificate attached, TLS off", [this](TFTPServer& s) { s.TLSContext = Certificate(); }},
      {"TLS explicit", tls(TUseTLS::utUseExplicitTLS)},
      {"TLS required", tls(TUseTLS::utUseRequireTLS)},
      {"TLS implicit", tls(TUseTLS::utUseImplicitTLS)},
      {"every event, DOS listings, compressor, TLS explicit, help end line",
       [&](TFTPServer& s) {
         AllEvents(s);
         tls(TUseTLS::utUseExplicitTLS)(s);
         s.DirFormat = TFTPDirFormat::ftpdfDOS;
         s.HasCompressor = true;
         s.MLSDFacts = mlsdPerms | mlsdUnixModes | mlsdWin32Attributes;
         s.EndOfHelpLine = "Help ends here.";
       }},
      {"file system, no events",
       [](TFTPServer& s) {
         s.FTPFileSystem = reinterpret_cast<TFTPFileSystem*>(&file_system_marker);
       }},
      {"custom listing without its event, custom system without a name, custom paths",
       [](TFTPServer& s) {
         s.OnListDirectory = [](auto&&...) {};
         s.DirFormat = TFTPDirFormat::ftpdfCustom;
         s.CustomSystID = " ";
         s.PathProcessing = TFTPPathProcessing::ftppCustom;
       }},
      {"custom listing with its event and a system name, EPLF facts",
       [](TFTPServer& s) {
         s.OnListDirectory = [](auto&&...) {};
         s.OnCustomListDirectory = [](auto&&...) {};
         s.DirFormat = TFTPDirFormat::ftpdfCustom;
         s.CustomSystID = "VMS";
         s.MLSDFacts = mlsdUniqueID;
       }},
      {"SYST disabled, modified time without dates",
       [](TFTPServer& s) {
         s.FTPSecurityOptions.DisableSYSTCommand = true;
         s.OnSetModifiedTime = [](auto&&...) {};
         s.OnSiteUTIME = [](auto&&...) {};
       }},
  };
  std::string transcript;
  for (const Configuration& c : configurations) {
    transcript += std::string("== ") + c.name + "\n" + EngineTranscript(c);
  }
  {
    FormFixture form;
    LoopbackClient client = form.Connect();
    transcript +=
        "== the program's engine\n" +
        Transcript(form.Server(), [&](const std::string& line) { return Exchange(client, line); });
  }

  const std::filesystem::path recorded =
      std::filesystem::path(__FILE__).parent_path() / "help_and_features.txt";
  if (std::getenv("QFTP_RECORD_REPLIES") != nullptr) {
    std::ofstream(recorded, std::ios::binary) << transcript;
    GTEST_SKIP() << "recorded " << recorded;
  }
  const std::string expected = ReadFile(recorded.string());
  ASSERT_FALSE(expected.empty()) << "cannot read " << recorded;
  // The first line that differs, with the configuration it belongs to.
  auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) split.push_back(line);
    return split;
  };
  const std::vector<std::string> want = lines(expected);
  const std::vector<std::string> got = lines(transcript);
  std::string section;
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string recorded_line = i < want.size() ? want[i] : "<end>";
    const std::string line_now = i < got.size() ? got[i] : "<end>";
    if (recorded_line.rfind("== ", 0) == 0) section = recorded_line;
    ASSERT_EQ(recorded_line, line_now) << "line " << i + 1 << " (" << section << ")";
  }
}

// CPSV's reply names an IPv4 address, so an IPv6 session is not offered it:
// FEAT leaves it out there, and only there.
TEST_F(HelpAndFeaturesTranscript, FeatLeavesCpsvOutOnIPv6) {
  TFTPServer server{RegisterFtpCommands};
  server.DefaultPort = 0;
  server.TLSContext = Certificate();
  server.SetUseTLS(TUseTLS::utUseExplicitTLS);
  server.SetActive(true);
  std::optional<LoopbackClient> v6;
  try {
    v6.emplace(LoopbackClient::Connect(server.BoundPort(), "::1"));
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  v6->ReadLine();  // greeting
  LoopbackClient v4 = LoopbackClient::Connect(server.BoundPort());
  v4.ReadLine();
  std::string features = Exchange(v4, "FEAT");
  const std::size_t cpsv = features.find("\r\n CPSV\r\n");
  ASSERT_NE(cpsv, std::string::npos) << features;
  features.erase(cpsv, 7);
  EXPECT_EQ(Exchange(*v6, "FEAT"), features);
}

// A word registered with a served rule, its unserved help and a feature
// function is starred, explained and announced by what its handler carries
// alone: HELP and FEAT have no list of their own.
TEST(HelpAndFeaturesOfOneRow, FollowWhatTheHandlerCarries) {
  for (const bool served : {false, true}) {
    TFTPServer server{[served](TFTPServer& s) {
      RegisterFtpCommands(s);
      TCommandHandler& handler = s.CommandHandlers.Add("ZZZQ");
      handler.Description = {"Syntax: ZZZQ"};
      handler.Served = [served](const TFTPServer&) { return served; };
      handler.UnservedHelp = "ZZZQ        (test word); unimplemented.";
      handler.Features = [](const TFTPServer&, const TFTPServerContext&,
                            std::vector<std::string>& lines) { lines.emplace_back("MZZQ 1"); };
    }};
    server.DefaultPort = 0;
    server.BindAddress = "127.0.0.1";
    server.SetActive(true);
    LoopbackClient client = LoopbackClient::Connect(server.BoundPort());
    client.ReadLine();  // greeting
    const std::string help = Exchange(client, "HELP");
    EXPECT_NE(help.find(served ? "ZZZQ      " : "ZZZQ*     "), std::string::npos) << help;
    EXPECT_EQ(Exchange(client, "HELP zzzq"),
              served ? "214 Syntax: ZZZQ\r\n" : "214 ZZZQ        (test word); unimplemented.\r\n");
    // In ASCII order among the others, the compliance line still last.
    EXPECT_EQ(Exchange(client, "FEAT"),
              "211-Extensions supported:\r\n EPRT\r\n EPSV\r\n MZZQ 1\r\n REST STREAM\r\n"
              " SITE ZONE\r\n SPSV\r\n TVFS\r\n UTF8\r\n"
              " Compliance Level: 20020901 (IETF mlst-16)\r\n211 End of extentions.\r\n");
  }
}

// One column line: four blanks, each name padded to 10, CR.
std::string Line(const std::vector<std::string>& cells) {
  std::string line = "    ";
  for (const std::string& cell : cells) line += cell + std::string(10 - cell.size(), ' ');
  return line + "\r";
}

std::vector<std::string> Letters(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.emplace_back(1, static_cast<char>('A' + i));
  return names;
}

TEST(FormatHelpColumnsTest, FillsColumnsTopToBottom) {
  const struct {
    std::size_t n;
    std::string text;
  } cases[] = {
      {0, ""},
      {1, Line({"A"})},
      {5, Line({"A", "B", "C", "D", "E"})},
      {6, Line({"A", "B", "C", "D", "E", "F"})},
      {7, Line({"A", "B", "C", "D", "E", "F", "G"})},
      {12, Line({"A", "C", "E", "G", "I", "K"}) + Line({"B", "D", "F", "H", "J", "L"})},
      {13, Line({"A", "C", "E", "G", "I", "K", "M"}) + Line({"B", "D", "F", "H", "J", "L"})},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHelpColumns(Letters(c.n)), c.text) << c.n;
  EXPECT_EQ(FormatHelpColumns({"LONGERTHANTEN", "B"}), "    LONGERTHANTENB         \r");
}

// Whatever the length, every name is listed exactly once (also where more
// names are left over than there are lines, such as 8).
TEST(FormatHelpColumnsTest, ListsEveryNameOnce) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("N" + std::to_string(i));
    std::istringstream text(FormatHelpColumns(names));
    std::vector<std::string> listed;
    for (std::string word; text >> word;) listed.push_back(word);
    std::sort(listed.begin(), listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names) << n;
  }
}

}  // namespace
}  // namespace qftp::test
