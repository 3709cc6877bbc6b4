// SITE and its subcommands over real sockets: the program's answers before
// and after login, and the subcommands' own work once their events are
// assigned.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "control/ftp_server.h"
#include "platform/time/local_time.h"
#include "support/form_fixture.h"
#include "support/session_texts.h"

namespace qftp::test {
namespace {

// Sends SITE commands over a loopback control connection and compares each reply byte for byte,
// first as the program is configured and then with engine events assigned. A table's rows go in
// order over one connection, so a row may rely on what an earlier one left in the session, as the
// UMASK rows do. The event tests share two locals with their handlers by reference: `accept`,
// which a handler copies into its answer, and `seen`, where it writes its arguments. The expected
// zone comes from the local offset in minutes, so +120 gives "210 UTC+120" and -300 brings its own
// sign.
std::string ZoneReply() {
  const std::optional<int> offset = platform::UtcOffsetMinutes();
  EXPECT_TRUE(offset.has_value());
  const int minutes = offset.value_or(0);
  return "210 UTC" + std::string(minutes < 0 ? "" : "+") + std::to_string(minutes) + "\r\n";
}

// A command sent while the event answers `accept`, the reply expected and
// what the event was told ("" when it was not called).
struct EventCase {
  std::string send;
  // Has no effect in rows whose `seen` is empty, because no event is asked there.
  bool accept;
  std::string reply;
  std::string seen;
};

// Sends every case; the events record into `seen` and answer with `accept`.
template <std::size_t N>
void ExpectEventCases(LoopbackClient& client, const EventCase (&cases)[N], bool& accept,
                      std::string& seen) {
  for (const EventCase& c : cases) {
    accept = c.accept;
    // Without this a row whose event is not called would still show the text of the row before it.
    seen.clear();
    EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
    // Read only after the reply, which carries the event's answer and therefore comes after its
    // call.
    EXPECT_EQ(seen, c.seen) << c.send;
  }
}

// The answer to a known subcommand that the present settings do not offer. CHGRP also gives it
// when the file name is missing, even with its event assigned. A word SITE does not know gets
// "command not understood" instead.
constexpr const char* kInvalid = "500 Invalid SITE command.\r\n";

TEST(SiteCommandsTest, AnswersOfTheProgramBeforeLogin) {
  FormFixture form;
  // ZONE and DIRSTYLE are answered without a login. The subcommands that concern files or
  // permissions ask for the login first, so ATTRIB says "Not logged in" here although it is
  // invalid after login. The unknown word is quoted behind a capital SITE however the client typed
  // it, and a bare SITE keeps the blank after it.
  const Exchanged cases[] = {
      {"SITE ZONE", ZoneReply()},
      {"site zone", ZoneReply()},
      {"SITE DIRSTYLE", kInvalid},
      {"SITE ATTRIB +R f.txt", kNotLoggedIn},
      {"SITE UMASK", kNotLoggedIn},
      {"SITE CHMOD 644 f.txt", kNotLoggedIn},
      {"SITE CHOWN bob f.txt", kNotLoggedIn},
      {"SITE CHGRP staff f.txt", kNotLoggedIn},
      {"SITE UTIME 20240101120000 f.txt", kNotLoggedIn},
      {"site zork x", "500 'SITE zork x': command not understood.\r\n"},
      {"SITE", "500 'SITE ': command not understood.\r\n"},
  };
  LoopbackClient client = form.Connect();
  for (const Exchanged& c : cases) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
}

// Nothing here can change a file: no subcommand may answer as if it had.
TEST(SiteCommandsTest, AnswersOfTheProgramAfterLogin) {
  FormFixture form;
  // No UTIME event is assigned, so a plausible stamp ends in "not implemented" and an implausible
  // one in "not understood". 30 February and hour 24 still count as plausible; month 13, day 0,
  // hour 25, minute 60, second 60 and a stamp of 13 digits do not. The closing NOOP shows that the
  // connection is still in step after the refusals.
  const Exchanged cases[] = {
      {"SITE ATTRIB +R f.txt", kInvalid},
      {"SITE UMASK", "550 \"UMASK\" Command not implemented.\r\n"},
      {"SITE UMASK 022", "550 \"UMASK\" Command not implemented.\r\n"},
      // Nothing to set where no permissions are kept: superfluous, not a
      // failure that would count against every file a client mirrors.
      {"SITE CHMOD 644 f.txt", "202 SITE CHMOD not implemented, superfluous at this site.\r\n"},
      {"SITE CHMOD rw f.txt", "202 SITE CHMOD not implemented, superfluous at this site.\r\n"},
      {"SITE CHOWN bob f.txt", kInvalid},
      {"SITE CHGRP staff f.txt", kInvalid},
      {"SITE CHOWN", kInvalid},
      {"SITE DIRSTYLE", kInvalid},
      {"SITE ZONE", ZoneReply()},
      {"SITE UTIME 20240230235959 f.txt", "550 \"UTIME\" Command not implemented.\r\n"},
      {"SITE UTIME 20240101240000 f.txt", "550 \"UTIME\" Command not implemented.\r\n"},
      {"SITE UTIME 20241301000000 f.txt",
       "500 'UTIME 20241301000000 f.txt': command not understood.\r\n"},
      {"SITE UTIME 20240100000000 f.txt",
       "500 'UTIME 20240100000000 f.txt': command not understood.\r\n"},
      {"SITE UTIME 20240101250000 f.txt",
       "500 'UTIME 20240101250000 f.txt': command not understood.\r\n"},
      {"SITE UTIME 20240101006000 f.txt",
       "500 'UTIME 20240101006000 f.txt': command not understood.\r\n"},
      {"SITE UTIME 20240101000060 f.txt",
       "500 'UTIME 20240101000060 f.txt': command not understood.\r\n"},
      {"SITE UTIME 2024010100000 f.txt",
       "500 'UTIME 2024010100000 f.txt': command not understood.\r\n"},
      {"SITE UTIME x", "500 'UTIME x': command not understood.\r\n"},
      {"SITE UTIME", "500 'UTIME': command not understood.\r\n"},
      {"site zork x", "500 'SITE zork x': command not understood.\r\n"},
      {"NOOP", "200 NOOP Command successful.\r\n"},
  };
  LoopbackClient client = form.ConnectLoggedIn();
  for (const Exchanged& c : cases) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
}

// The subcommands with their events: the event decides, and its answer is
// reported as given.
TEST(SiteCommandsTest, SubcommandsWithTheirEvents) {
  // Declared before the form, so both outlive the server whose handlers refer to them.
  bool accept = true;
  std::string seen;
  FormOptions options;
  options.configure = [&](app::DropBoxServer& form) {
    TFTPServer& s = form.engine;
    s.OnSiteUMASK = [&](TFTPServerContext&, std::uint32_t mask, bool& ok) {
      // The mask arrives as a number and is printed in decimal, while the client writes it in
      // octal.
      seen = "umask " + std::to_string(mask);
      ok = accept;
    };
    s.OnSiteCHMOD = [&](TFTPServerContext&, std::uint32_t mode, const std::string& path, bool& ok) {
      // Octal 644 is 6*64 + 4*8 + 4 = 420, and 600 is 384.
      seen = "chmod " + std::to_string(mode) + " " + path;
      ok = accept;
    };
    s.OnSiteCHOWN = [&](TFTPServerContext&, const std::string& owner, const std::string& path,
                        bool& ok) {
      // The path arrives absolute: `f.txt` is seen as `/f.txt`.
      seen = "chown " + owner + " " + path;
      ok = accept;
    };
    s.OnSiteCHGRP = [&](TFTPServerContext&, const std::string& group, const std::string& path,
                        bool& ok) {
      seen = "chgrp " + group + " " + path;
      ok = accept;
    };
  };
  FormFixture form(options);
  LoopbackClient client = form.ConnectLoggedIn();

  // The order of the UMASK rows matters. The session starts at 022, the accepted 002 replaces it,
  // and the refused 7 leaves 002 in force. A query asks no event, and 9 is no octal digit, so it
  // is turned down before the event. CHMOD ends the mode at the first blank, which keeps `a b.txt`
  // whole. CHMOD and CHOWN report success with 220, CHGRP with 200.
  const EventCase cases[] = {
      {"SITE UMASK", true, "200 Current UMASK is 022\r\n", ""},
      {"SITE UMASK 002", true, "200 UMASK set to 002 (was 022)\r\n", "umask 2"},
      {"SITE UMASK", true, "200 Current UMASK is 002\r\n", ""},
      {"SITE UMASK 7", false, "553 Permission denied.\r\n", "umask 7"},
      {"SITE UMASK", true, "200 Current UMASK is 002\r\n", ""},
      {"SITE UMASK 9", true, "550 \"UMASK\" Command not implemented.\r\n", ""},
      {"SITE CHMOD 644 a b.txt", true, "220 CHMOD command successful.\r\n", "chmod 420 /a b.txt"},
      {"SITE CHMOD 600 f.txt", false, "553 Permission denied.\r\n", "chmod 384 /f.txt"},
      {"SITE CHMOD rw f.txt", true, "550 \"CHMOD\" Command not implemented.\r\n", ""},
      {"SITE CHOWN bob f.txt", true, "220 CHOWN bob f.txt Command successful.\r\n",
       "chown bob /f.txt"},
      {"SITE CHOWN bob f.txt", false, "553 Permission denied.\r\n", "chown bob /f.txt"},
      {"SITE CHGRP staff f.txt", true, "200 CHGRP staff f.txt Command successful.\r\n",
       "chgrp staff /f.txt"},
      {"SITE CHGRP staff", true, kInvalid, ""},
  };
  ExpectEventCases(client, cases, accept, seen);
}

// With a time event assigned SITE UTIME reads its stamps in either form and
// lets the event decide.
TEST(SiteCommandsTest, UtimeWithItsEvents) {
  bool accept = true;
  std::string seen;
  FormOptions options;
  options.configure = [&](app::DropBoxServer& form) {
    form.engine.OnSiteUTIME = [&](TFTPServerContext&, const std::string& path, double access,
                                  double modified, double created, bool& ok) {
      // std::to_string prints six decimals, so six in the morning shows as .250000.
      seen = path + " " + std::to_string(access) + " " + std::to_string(modified) + " " +
             std::to_string(created);
      ok = accept;
    };
  };
  FormFixture form(options);
  LoopbackClient client = form.ConnectLoggedIn();
  // The short form puts one stamp before the name and uses it for access and modification, with 0
  // for creation. The long form puts the name first, then the access, modification and creation
  // stamps and UTC. One bad stamp among the three, here month 13, rejects the command before the
  // event is called.
  const EventCase cases[] = {
      {"SITE UTIME 20000101060000 my file.txt", true, "200 Date/time changed okay.\r\n",
       "/my file.txt 36526.250000 36526.250000 0.000000"},
      {"SITE UTIME f.txt 20000101000000 20000102000000 20000103000000 UTC", true,
       "200 Date/time changed okay.\r\n", "/f.txt 36526.000000 36527.000000 36528.000000"},
      {"SITE UTIME 20000101000000 f.txt", false, "553 Permission denied.\r\n",
       "/f.txt 36526.000000 36526.000000 0.000000"},
      {"SITE UTIME f.txt 20000101000000 20001301000000 20000103000000 UTC", true,
       "500 'UTIME f.txt 20000101000000 20001301000000 20000103000000 UTC': command not "
       "understood.\r\n",
       ""},
      {"SITE UTIME 20000101000000", true, "500 'UTIME 20000101000000': command not understood.\r\n",
       ""},
      {"SITE UTIME x f.txt", true, "500 'UTIME x f.txt': command not understood.\r\n", ""},
  };
  ExpectEventCases(client, cases, accept, seen);

  // Only the modification-time events: they are told, and cannot refuse.
  std::string modified;
  FormOptions times;
  times.configure = [&](app::DropBoxServer& form) {
    form.engine.OnSetModifiedTime = [&](TFTPServerContext&, const std::string& path,
                                        double& value) {
      // Appending keeps the calls of both commands, so the single comparison at the end also
      // checks their number and order.
      modified += path + "=" + std::to_string(value) + " ";
    };
    form.engine.OnSetCreationTime = [&](TFTPServerContext&, const std::string& path,
                                        double& value) {
      modified += "created " + path + "=" + std::to_string(value) + " ";
    };
  };
  // A second form, because the first one has OnSiteUTIME assigned.
  FormFixture timed(times);
  LoopbackClient other = timed.ConnectLoggedIn();
  EXPECT_EQ(Exchange(other, "SITE UTIME 20000101000000 a.txt"), "200 Date/time changed okay.\r\n");
  EXPECT_EQ(Exchange(other, "SITE UTIME b.txt 20000101000000 20000102000000 20000103000000 UTC"),
            "200 Date/time changed okay.\r\n");
  // The short form calls only the modification event. The long form hands over its second and
  // third stamps, and its access stamp, 36526, reaches neither event.
  EXPECT_EQ(modified, "/a.txt=36526.000000 /b.txt=36527.000000 created /b.txt=36528.000000 ");
}

}  // namespace
}  // namespace qftp::test
