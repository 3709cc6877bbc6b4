// HELP, HELP <command>, SITE HELP, the canned commands and the protected
// commands, over real sockets; FormatHelpColumns as a pure function.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/help_command.h"
#include "control/ftp_server.h"
#include "support/form_fixture.h"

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
