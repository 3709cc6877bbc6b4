// SYST, STAT, FEAT and CLNT on the program's configured engine, and FEAT and
// SYST under other server settings, over real sockets with exact bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/command_table.h"
#include "commands/program_features.h"
#include "control/ftp_server.h"
#include "support/form_fixture.h"

namespace qftp::test {
namespace {

// Checks what FEAT, SYST, STAT and CLNT answer, and how events, settings and the session's own
// choices change those answers. The first tests use the program's form; the later ones use
// EngineUnderSettings, which starts a bare server after a function has configured it. Most FEAT
// replies are compared whole, so the order and spelling of the lines count as much as their
// presence. Handlers in the FEAT tables are empty, since an assigned event is enough to have its
// line announced.
TEST(StatusCommandsTest, FeatListsTheProgramsFeaturesBeforeAndAfterLogin) {
  FormFixture form;
  const std::string expected = ProgramFeatures("MLST size*;Type*;Modify*;");
  LoopbackClient anonymous = form.Connect();
  EXPECT_EQ(Exchange(anonymous, "FEAT"), expected);
  // Neither the case of the word nor anything behind it changes the answer.
  EXPECT_EQ(Exchange(anonymous, "feat ignored words"), expected);
  LoopbackClient client = form.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "FEAT"), expected);
}

// The facts line stars what the session has selected.
TEST(StatusCommandsTest, FeatStarsTheSelectedFacts) {
  FormFixture form;
  LoopbackClient client = form.Connect();
  // Here `reply` holds the MLST line that FEAT should show next, not the answer to `send`. A
  // selection replaces the one before it, and an empty one clears the stars. The line keeps its
  // own order: asking for modify before size still lists size first.
  const Exchanged cases[] = {
      {"OPTS MLST type;", "MLST size;Type*;Modify;"},
      {"OPTS MLST", "MLST size;Type;Modify;"},
      {"OPTS MLST modify;size;", "MLST size*;Type;Modify*;"},
  };
  for (const Exchanged& c : cases) {
    // Only the code is compared; the FEAT that follows shows what was really selected.
    EXPECT_EQ(Exchange(client, c.send).substr(0, 4), "200 ") << c.send;
    EXPECT_EQ(Exchange(client, "FEAT"), ProgramFeatures(c.reply)) << c.send;
  }
}

TEST(StatusCommandsTest, SystStatAndClntBeforeAndAfterLogin) {
  FormFixture form;
  // SYST and STAT need a login. CLNT does not, and it is noted even without a name.
  const Exchanged before[] = {
      {"SYST", "530 Not logged in.\r\n"},
      {"STAT", "530 Not logged in.\r\n"},
      {"CLNT some client 1.0", "200 Noted.\r\n"},
      {"CLNT", "200 Noted.\r\n"},
  };
  const Exchanged after[] = {
      {"SYST", "215 UNIX Type: L8\r\n"},
      {"syst x", "215 UNIX Type: L8\r\n"},
      {"STAT", "211 End of Status\r\n"},
      {"CLNT some client 1.0", "200 Noted.\r\n"},
  };
  LoopbackClient anonymous = form.Connect();
  for (const Exchanged& c : before) EXPECT_EQ(Exchange(anonymous, c.send), c.reply) << c.send;
  LoopbackClient client = form.ConnectLoggedIn();
  for (const Exchanged& c : after) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
}

TEST(StatusCommandsTest, ClntHandsTheWholeNameToItsEvent) {
  std::string named;
  FormOptions options;
  // `named` is declared before the form, so it is still there for as long as the server can call
  // the handler.
  options.configure = [&named](app::DropBoxServer& form) {
    form.engine.OnClientID = [&named](TFTPServerContext&, const std::string& name) {
      named = name;
    };
  };
  FormFixture form(options);
  LoopbackClient client = form.Connect();
  EXPECT_EQ(Exchange(client, "CLNT Some Client  2.1"), "200 Noted.\r\n");
  // Both blanks survive, so the argument is passed on whole and not split into words.
  EXPECT_EQ(named, "Some Client  2.1");
  // The event is announced once it is assigned.
  const std::string features = Exchange(client, "FEAT");
  // The line breaks on both sides make this match a whole line, not a part of another one.
  EXPECT_NE(features.find("\r\n CLNT\r\n"), std::string::npos) << features;
}

// The bare engine with settings of its own, on a loopback port.
class EngineUnderSettings {
 public:
  // `configure` runs after the address is set and before the server opens, so its settings are in
  // place for the first client.
  explicit EngineUnderSettings(const std::function<void(TFTPServer&)>& configure) {
    // Port 0 lets the system choose a free port, which Connect reads back through BoundPort.
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    configure(server_);
    server_.SetActive(true);
  }
  ~EngineUnderSettings() { server_.SetActive(false); }

  LoopbackClient Connect() {
    LoopbackClient client = LoopbackClient::Connect(server_.BoundPort());
    // Left unread, the greeting would be taken for the reply to the first command.
    client.ReadLine();  // greeting
    return client;
  }
  // Works only if `configure` assigned a login event that accepts, as AcceptEveryone does;
  // otherwise the check for 230 fails.
  LoopbackClient ConnectLoggedIn() {
    LoopbackClient client = Connect();
    Exchange(client, "USER bob");
    EXPECT_EQ(Exchange(client, "PASS secret").substr(0, 4), "230 ");
    return client;
  }

 private:
  TFTPServer server_{RegisterFtpCommands};
};

// For tests where the login is only a step on the way: any name and password will do.
void AcceptEveryone(TFTPServer& server) {
  server.OnUserLogin = [](TFTPServerContext&, const std::string&, const std::string&,
                          bool& authenticated) { authenticated = true; };
}

TEST(StatusSettingsTest, SystNamesTheSystemTheListingsImitate) {
  // The UNIX answer covers the default and EPLF formats, Windows_NT the DOS and OS-dependent ones.
  // A custom text is sent untrimmed, so " VMS " gives two blanks after 215, one of them its own. A
  // custom text of blanks alone counts as none, and SYST is then refused.
  const struct {
    std::function<void(TFTPServer&)> configure;
    std::string reply;
  } cases[] = {
      {[](TFTPServer&) {}, "215 UNIX Type: L8\r\n"},
      {[](TFTPServer& s) { s.DirFormat = TFTPDirFormat::ftpdfEPLF; }, "215 UNIX Type: L8\r\n"},
      {[](TFTPServer& s) { s.DirFormat = TFTPDirFormat::ftpdfDOS; }, "215 Windows_NT\r\n"},
      {[](TFTPServer& s) { s.DirFormat = TFTPDirFormat::ftpdfOSDependent; }, "215 Windows_NT\r\n"},
      {[](TFTPServer& s) {
         s.DirFormat = TFTPDirFormat::ftpdfCustom;
         s.CustomSystID = " VMS ";
       },
       "215  VMS \r\n"},
      {[](TFTPServer& s) {
         s.DirFormat = TFTPDirFormat::ftpdfCustom;
         s.CustomSystID = "  ";
       },
       "550 \"SYST\" Command not implemented.\r\n"},
      {[](TFTPServer& s) { s.FTPSecurityOptions.DisableSYSTCommand = true; },
       "550 \"SYST\" Command not implemented.\r\n"},
  };
  for (const auto& c : cases) {
    // A new engine for each row, because the settings are made before the server opens.
    EngineUnderSettings engine([&](TFTPServer& s) {
      AcceptEveryone(s);
      c.configure(s);
    });
    LoopbackClient client = engine.ConnectLoggedIn();
    EXPECT_EQ(Exchange(client, "SYST"), c.reply);
  }
}

// A refused SYST is refused before the login test.
TEST(StatusSettingsTest, DisabledSystAnswersBeforeLogin) {
  // No login event is assigned: the refusal has to come without one.
  EngineUnderSettings engine([](TFTPServer& s) { s.FTPSecurityOptions.DisableSYSTCommand = true; });
  LoopbackClient client = engine.Connect();
  EXPECT_EQ(Exchange(client, "SYST"), "550 \"SYST\" Command not implemented.\r\n");
  // HELP still lists the command but marks it as unimplemented.
  EXPECT_EQ(Exchange(client, "HELP SYST"), "214 SYST        (system); unimplemented.\r\n");
}

TEST(StatusSettingsTest, FeatFollowsEventsAndSettings) {
  // The generic empty lambda fits an event of any signature that returns nothing.
  auto list_directory = [](TFTPServer& s) { s.OnListDirectory = [](auto&&...) {}; };
  const struct {
    const char* name;
    std::function<void(TFTPServer&)> configure;
    std::string features;
  } cases[] = {
      {"no events", [](TFTPServer&) {},
       "211-Extensions supported:\r\n EPRT\r\n EPSV\r\n REST STREAM\r\n SITE ZONE\r\n"
       " SPSV\r\n TVFS\r\n UTF8\r\n Compliance Level: 20020901 (IETF mlst-16)\r\n"
       "211 End of extentions.\r\n"},
      {"every fact event",
       [](TFTPServer& s) {
         // OnListDirectory is left out on purpose: this row expects no LIST, MLSD, MLST or STAT
         // line.
         s.OnGetFileDate = [](auto&&...) {};
         s.OnSetModifiedTime = [](auto&&...) {};
         s.OnSetCreationTime = [](auto&&...) {};
         s.OnSiteCHMOD = [](auto&&...) {};
         s.OnSiteCHOWN = [](auto&&...) {};
         s.OnSiteCHGRP = [](auto&&...) {};
         s.OnSiteUTIME = [](auto&&...) {};
         s.OnSetATTRIB = [](auto&&...) {};
         s.OnSiteUMASK = [](auto&&...) {};
         s.OnCRCFile = [](auto&&...) {};
         s.OnCombineFiles = [](auto&&...) {};
         s.OnGetFileSize = [](auto&&...) {};
         s.HasCompressor = true;
         // With custom path processing the TVFS line is gone; the other rows, which leave this
         // setting alone, expect it.
         s.PathProcessing = TFTPPathProcessing::ftppCustom;
       },
       "211-Extensions supported:\r\n"
       " COMB target;source_list\r\n"
       " EPRT\r\n"
       " EPSV\r\n"
       " MDTM\r\n"
       " MDTM YYYYMMDDHHMMSS filename\r\n"
       " MFCT\r\n"
       " MFF Create;Modify;Unix.mode;Unix.owner;Unix.group;Windows.lastaccesstime;Win32.ea;\r\n"
       " MFMT\r\n"
       " MODE Z\r\n"
       " REST STREAM\r\n"
       " SITE ZONE;ATTRIB;UMASK;CHMOD;UTIME;CHOWN;CHGRP\r\n"
       " SIZE\r\n"
       " SPSV\r\n"
       " UTF8\r\n"
       " XCRC filename;start;end\r\n"
       " XMD5 filename;start;end\r\n"
       " Compliance Level: 20020901 (IETF mlst-16)\r\n"
       "211 End of extentions.\r\n"},
      {"DOS listings, every offered fact",
       [&](TFTPServer& s) {
         list_directory(s);
         s.DirFormat = TFTPDirFormat::ftpdfDOS;
         // The facts line follows the server's own order, not the order of these flags. Size, Type
         // and Modify are listed although no flag here asks for them.
         s.MLSDFacts = mlsdUniqueID | mlsdPerms | mlsdUnixModes | mlsdUnixOwner | mlsdUnixGroup |
                       mlsdFileCreationTime | mlsdFileLastAccessTime | mlsdWin32Attributes;
       },
       "211-Extensions supported:\r\n EPRT\r\n EPSV\r\n LIST -l\r\n MLSD\r\n"
       " MLST size*;Type*;Perm*;Create*;Modify*;UNIX.mode*;UNIX.owner*;UNIX.group*;Unique*;"
       "Windows.lastaccesstime*;Win32.ea*;\r\n"
       " REST STREAM\r\n SITE ZONE;DIRSTYLE\r\n SPSV\r\n STAT -l\r\n TVFS\r\n UTF8\r\n"
       " Compliance Level: 20020901 (IETF mlst-16)\r\n"
       "211 End of extentions.\r\n"},
      {"EPLF listings, one offered fact",
       [&](TFTPServer& s) {
         list_directory(s);
         s.DirFormat = TFTPDirFormat::ftpdfEPLF;
         // The single flag adds Perm between Type and Modify.
         s.MLSDFacts = mlsdPerms;
       },
       "211-Extensions supported:\r\n EPRT\r\n EPSV\r\n LIST -l\r\n MLSD\r\n"
       " MLST size*;Type*;Perm*;Modify*;\r\n"
       " REST STREAM\r\n SITE ZONE\r\n SPSV\r\n STAT -l\r\n TVFS\r\n UTF8\r\n"
       " Compliance Level: 20020901 (IETF mlst-16)\r\n"
       "211 End of extentions.\r\n"},
  };
  for (const auto& c : cases) {
    EngineUnderSettings engine(c.configure);
    // No login is needed, so these rows can do without a login event.
    LoopbackClient client = engine.Connect();
    EXPECT_EQ(Exchange(client, "FEAT"), c.features) << c.name;
  }
}

// With DOS listings the session starts DOS-like, so LIST's Unix options are
// off; SITE DIRSTYLE switches to Unix-like output and they are announced.
TEST(StatusSettingsTest, FeatFollowsTheSessionsDirectoryStyle) {
  EngineUnderSettings engine([](TFTPServer& s) {
    AcceptEveryone(s);
    // Without a listing event FEAT would have no LIST or STAT line to look for.
    s.OnListDirectory = [](auto&&...) {};
    s.DirFormat = TFTPDirFormat::ftpdfDOS;
  });
  LoopbackClient client = engine.ConnectLoggedIn();
  // Sends a new FEAT at each call, so it reports the style the session has at that moment. The
  // closing line break keeps "LIST -l" from matching "LIST -laT".
  auto has = [&](const std::string& line) {
    return Exchange(client, "FEAT").find("\r\n " + line + "\r\n") != std::string::npos;
  };
  EXPECT_TRUE(has("LIST -l"));
  EXPECT_EQ(Exchange(client, "SITE DIRSTYLE"), "200 MSDOS-like directory output is off\r\n");
  EXPECT_TRUE(has("LIST -laT"));
  EXPECT_TRUE(has("STAT -laT"));
}

}  // namespace
}  // namespace qftp::test
