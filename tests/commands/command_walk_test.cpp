// Every word of the command table, sent as a client sends it, before and
// after login, on the program's configured engine: each answers exactly what
// a client can rely on. The walk also checks that it misses no registered
// word. Each line gets fresh connections, so no answer depends on the one
// before it. Passive-mode answers name a port the system chose: they are
// matched as patterns.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "commands/program_features.h"
#include "control/ftp_server.h"
#include "platform/time/local_time.h"
#include "support/form_fixture.h"
#include "support/pattern_match.h"
#include "text/ascii.h"

namespace qftp::test {
namespace {

// Sends each row of a table to a running server twice, on a connection that has not logged in and
// on one that has, and compares the replies with the texts the row holds for those two states. The
// texts are literal, apart from the pattern rows and two strings worked out at start-up, which the
// rows copy. Meanwhile the test collects the command words it sends, and at the end compares them
// with the server's own handler table. Adding or dropping a command therefore means changing the
// rows and the expected count too.
constexpr bool kPattern = true;

struct Walk {
  const char* line;
  // Compared literally even in a pattern row: those commands are refused before login with the
  // fixed 530 reply, which holds no port or time.
  std::string before_login;
  // What a new session answers, with nothing sent between its login and this line. RETR gets 425
  // because no PORT or PASV came first on its connection, and CDUP answers "/" because the session
  // is still at the root.
  std::string after_login;
  // `after_login` is a regular expression.
  bool pattern = false;
};

// Expected for FEAT both before and after login. This string and kZone must stay above kWalk:
// objects at this level are constructed in the order they are defined, and kWalk copies both while
// it is being built.
const std::string kFeatures = ProgramFeatures();

// The reply to SITE ZONE, from this machine's offset from UTC in minutes. std::to_string writes a
// minus but never a plus, so the plus is added by hand: 60 gives UTC+60, 0 gives UTC+0 and -300
// gives UTC-300.
const std::string kZone = [] {
  // An offset the platform does not supply counts as 0, so UTC+0 is then expected.
  const int minutes = platform::UtcOffsetMinutes().value_or(0);
  return "210 UTC" + std::string(minutes < 0 ? "" : "+") + std::to_string(minutes) + "\r\n";
}();

// In registration order.
const Walk kWalk[] = {
    {"USER bob", "331 User name okay, need password.\r\n",
     "331 User name okay, need password.\r\n"},
    {"PASS secret", "503 Login with USER first.\r\n", "230 User logged in, proceed.\r\n"},
    {"ACCT x", "502 \"ACCT\" Command not implemented.\r\n",
     "502 \"ACCT\" Command not implemented.\r\n"},
    {"CWD sub", "530 Not logged in.\r\n", "250 CWD Command successful.\r\n"},
    {"CDUP", "530 Not logged in.\r\n", "250 \"/\" is working directory.\r\n"},
    {"SMNT x", "502 \"SMNT\" Command not implemented.\r\n",
     "502 \"SMNT\" Command not implemented.\r\n"},
    {"QUIT", "221 Goodbye.\r\n", "221 Goodbye.\r\n"},
    {"REIN", "530 Not logged in.\r\n", "220 Service ready for new user.\r\n"},
    {"PORT 127,0,0,1,200,10", "530 Not logged in.\r\n", "200 PORT Command successful.\r\n"},
    {"PASV", "530 Not logged in.\r\n", R"(227 Entering Passive Mode \(127,0,0,1,\d+,\d+\)\.\r\n)",
     kPattern},
    {"P@SW", "530 Not logged in.\r\n", R"(227 Entering Passive Mode \(127,0,0,1,\d+,\d+\)\.\r\n)",
     kPattern},
    {"TYPE I", "530 Not logged in.\r\n", "200 Type set to I.\r\n"},
    {"STRU F", "530 Not logged in.\r\n", "200 Structure set to F.\r\n"},
    {"MODE S", "530 Not logged in.\r\n", "200 Mode set to S.\r\n"},
    {"RETR report.txt", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"STOR new.txt", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"STOU new.txt", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"APPE new.txt", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"ALLO 100", "530 Not logged in.\r\n", "200 ALLO Command successful.\r\n"},
    {"REST 10", "530 Not logged in.\r\n",
     "350 Requested file action pending further information.\r\n"},
    {"RNFR a.txt", "530 Not logged in.\r\n", "550 \"RNFR\" Command not implemented.\r\n"},
    {"RNTO b.txt", "530 Not logged in.\r\n", "550 \"RNTO\" Command not implemented.\r\n"},
    {"ABOR", "530 Not logged in.\r\n", "226 ABOR Command successful.\r\n"},
    {"DELE missing.txt", "550 Requested file action not taken.\r\n", "550 File not found.\r\n"},
    {"RMD missing", "530 Not logged in.\r\n", "550 Unable to remove directory\r\n"},
    {"MKD newdir", "530 Not logged in.\r\n", "257 \"/newdir\" created.\r\n"},
    {"PWD", "530 Not logged in.\r\n", "257 \"/\" is working directory.\r\n"},
    {"LIST", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"NLST report.txt", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    {"SITE ZONE", kZone, kZone},
    {"SYST", "530 Not logged in.\r\n", "215 UNIX Type: L8\r\n"},
    {"STAT", "530 Not logged in.\r\n", "211 End of Status\r\n"},
    // A file's status is its own long line, as ls shows a file.
    {"STAT report.txt", "530 Not logged in.\r\n",
     R"(213-File status okay; about to open data connection\.\r\n)"
     R"(-rw-rw-r--   1 root     root           12 \w{3} \d\d \d\d:\d\d report\.txt\r\n)"
     R"(213 End of Status\r\n)",
     kPattern},
    {"NOOP", "200 NOOP Command successful.\r\n", "200 NOOP Command successful.\r\n"},
    {"XMKD newdir2", "530 Not logged in.\r\n", "257 \"/newdir2\" created.\r\n"},
    {"XCWD sub", "530 Not logged in.\r\n", "250 XCWD Command successful.\r\n"},
    {"XRMD missing", "530 Not logged in.\r\n", "551 Unable to remove directory\r\n"},
    {"XPWD", "530 Not logged in.\r\n", "257 \"/\" is working directory.\r\n"},
    {"XCUP", "530 Not logged in.\r\n", "250 \"/\" is working directory.\r\n"},
    {"FEAT", kFeatures, kFeatures},
    {"OPTS UTF8 ON", "200 UTF8 set to on\r\n", "200 UTF8 set to on\r\n"},
    {"SIZE missing.txt", "530 Not logged in.\r\n", "550 File not found.\r\n"},
    {"EPSV", "530 Not logged in.\r\n", R"(229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\r\n)",
     kPattern},
    {"EPRT |1|127.0.0.1|5282|", "530 Not logged in.\r\n", "200 EPRT Command successful.\r\n"},
    {"MDTM report.txt", "530 Not logged in.\r\n", R"(213 \d{14}\r\n)", kPattern},
    {"AUTH TLS", "500 'AUTH TLS': command not understood.\r\n",
     "500 'AUTH TLS': command not understood.\r\n"},
    {"PBSZ 0", "500 'PBSZ 0': command not understood.\r\n",
     "500 'PBSZ 0': command not understood.\r\n"},
    {"PROT P", "550 \"PROT\" Command not implemented.\r\n",
     "550 \"PROT\" Command not implemented.\r\n"},
    {"CCC", "500 'CCC': command not understood.\r\n", "500 'CCC': command not understood.\r\n"},
    {"MIC x", "500 'MIC x': command not understood.\r\n",
     "500 'MIC x': command not understood.\r\n"},
    {"CONF x", "500 'CONF x': command not understood.\r\n",
     "500 'CONF x': command not understood.\r\n"},
    {"ENC x", "500 'ENC x': command not understood.\r\n",
     "500 'ENC x': command not understood.\r\n"},
    {"MLSD", "530 Not logged in.\r\n", "425 Can't open data connection.\r\n"},
    // A file's path gives that file's one fact line.
    {"MLST report.txt", "530 Not logged in.\r\n",
     R"(250-Begin\r\n type=file;size=12;modify=\d{14}; report\.txt\r\n250 End\r\n)", kPattern},
    {"MFMT 20240101120000 report.txt", "530 Not logged in.\r\n",
     "500 'MFMT 20240101120000 report.txt': command not understood.\r\n"},
    {"MFCT 20240101120000 report.txt", "530 Not logged in.\r\n",
     "500 'MFCT 20240101120000 report.txt': command not understood.\r\n"},
    {"MFF Modify=20240101120000; report.txt",
     "500 'MFF Modify=20240101120000; report.txt': command not understood.\r\n",
     "500 'MFF Modify=20240101120000; report.txt': command not understood.\r\n"},
    {"MD5 report.txt", "530 Not logged in.\r\n",
     "500 'MD5 report.txt': command not understood.\r\n"},
    {"MMD5 report.txt, other.txt", "530 Not logged in.\r\n",
     "500 'MMD5 report.txt, other.txt': command not understood.\r\n"},
    {"XCRC report.txt", "550 \"XCRC\" Command not implemented.\r\n",
     "550 \"XCRC\" Command not implemented.\r\n"},
    {"COMB t.txt a.txt", "550 \"COMB\" Command not implemented.\r\n",
     "550 \"COMB\" Command not implemented.\r\n"},
    {"SSCN ON", "550 \"SSCN\" Command not implemented.\r\n",
     "550 \"SSCN\" Command not implemented.\r\n"},
    {"CPSV", "500 'CPSV': command not understood.\r\n", "500 'CPSV': command not understood.\r\n"},
    {"XMD5 report.txt", "500 'XMD5 report.txt': command not understood.\r\n",
     "500 'XMD5 report.txt': command not understood.\r\n"},
    {"CLNT probe 1.0", "200 Noted.\r\n", "200 Noted.\r\n"},
    {"SPSV", "530 Not logged in.\r\n", R"(227 \d+\r\n)", kPattern},
    {"MLFL x", "502 \"MLFL\" Command not implemented.\r\n",
     "502 \"MLFL\" Command not implemented.\r\n"},
    {"MAIL x", "502 \"MAIL\" Command not implemented.\r\n",
     "502 \"MAIL\" Command not implemented.\r\n"},
    {"MSND x", "502 \"MSND\" Command not implemented.\r\n",
     "502 \"MSND\" Command not implemented.\r\n"},
    {"MSOM x", "502 \"MSOM\" Command not implemented.\r\n",
     "502 \"MSOM\" Command not implemented.\r\n"},
    {"MSAM x", "502 \"MSAM\" Command not implemented.\r\n",
     "502 \"MSAM\" Command not implemented.\r\n"},
    {"MRSQ x", "502 \"MRSQ\" Command not implemented.\r\n",
     "502 \"MRSQ\" Command not implemented.\r\n"},
    {"MRCP x", "502 \"MRCP\" Command not implemented.\r\n",
     "502 \"MRCP\" Command not implemented.\r\n"},
    {"HELP NOOP", "214 Syntax: NOOP\r\n", "214 Syntax: NOOP\r\n"},
};

// All rows share one server and one storage folder, so what a row makes on disk is there for the
// rows after it: MKD newdir leaves its folder behind, and XMKD makes newdir2 instead of the same
// name again.
TEST(CommandWalkTest, EveryWordAnswersExactlyBeforeAndAfterLogin) {
  FormFixture form;
  // The text is 12 bytes long, the size that the STAT row expects in its long line and the MLST
  // row as size=12. The MDTM row needs the file to exist too.
  form.Root().WriteFile("report.txt", "twelve bytes");

  std::set<std::string> walked;
  for (const Walk& w : kWalk) {
    const std::string line = w.line;
    // Takes the word up to the first blank: "CWD sub" gives CWD. A line without one, such as QUIT,
    // makes find return npos, and substr then takes the whole line. The two STAT rows leave one
    // entry in the set.
    walked.insert(UpperCase(line.substr(0, line.find(' '))));
    LoopbackClient before = form.Connect();
    EXPECT_EQ(Exchange(before, line), w.before_login) << line << " before login";
    LoopbackClient after = form.ConnectLoggedIn();
    const std::string reply = Exchange(after, line);
    // Patterns also cover the time of report.txt, as in the 14 digits of MDTM. They are raw
    // strings, so the regular expression itself reads the \r\n, and literal dots, parentheses and
    // bars need a backslash.
    if (w.pattern) {
      EXPECT_TRUE(MatchesPattern(reply, w.after_login)) << line << ": " << reply;
    } else {
      EXPECT_EQ(reply, w.after_login) << line << " after login";
    }
  }

  std::set<std::string> registered;
  const TCommandHandlers& table = form.Server().CommandHandlers;
  for (std::size_t i = 0; i < table.Count(); ++i) registered.insert(table[i].Command);
  // Fails both for a registered word without a row and for a row whose word is not registered.
  // Words answered as not understood, such as CCC, are registered as well and need their row.
  EXPECT_EQ(walked, registered);
  // Catches a word that went missing from the handler table and the rows together, which the
  // comparison above cannot see. The 74 rows give 73 words, since STAT has two.
  EXPECT_EQ(registered.size(), 73u);
}

}  // namespace
}  // namespace qftp::test
