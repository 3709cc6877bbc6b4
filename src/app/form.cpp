/*
 * Configures the FTP engine's ports, replies and login rules, then binds its events to this
 * object's handlers. The engine calls those handlers through lambdas that hold a bare `this`, so
 * the form must stay in place and outlive the sessions. Activate starts the engine only after the
 * constructor has set everything up, and the destructor stops it again.
 */
#include "app/form.h"

#include "commands/command_table.h"

namespace qftp::app {

// The body reads settings_, since the parameter has been moved from by then. An empty Password
// sets AllowAnonymousLogin to true, any other value to false.
TForm1::TForm1(AppSettings settings, ActivityLog& log, const platform::FileSystem& file_system)
    : FTPServer1(RegisterFtpCommands),
      settings_(std::move(settings)),
      log_(log),
      file_system_(file_system) {
  TFTPServer& server = FTPServer1;
  server.DefaultPort = 21;
  server.DefaultDataPort = 50020;
  server.ExceptionReply.SetCodeAndText(500, "Unknown Internal Error");
  server.Greeting.SetCodeAndText(220, "Quenmore FTP Server ready.");
  server.HelpReply.Text() = {"Help follows"};
  server.MaxConnectionReply.SetCodeAndText(300, "Too many connections. Try again later.");
  server.ReplyUnknownCommand.SetCodeAndText(500, "Syntax error, command unrecognized.");
  server.ReplyUnknownSITCommand.SetCodeAndText(500, "Invalid SITE command.");
  server.AnonymousAccounts = {"anonymous", "ftp", "guest"};
  server.AnonymousPassStrictCheck = false;
  server.SystemType = "WIN32";
  server.MLSDFacts = 0;
  // A shared password makes every name, the anonymous ones too, need it.
  server.AllowAnonymousLogin = settings_.Password.empty();

  server.OnUserLogin = [this](TFTPServerContext& s, const std::string& u, const std::string& p,
                              bool& ok) { FTPServer1UserLogin(s, u, p, ok); };
  server.OnConnect = [this](TContext& c) { FTPServer1Connect(c); };
  server.OnDisconnect = [this](TContext& c) { FTPServer1Disconnect(c); };
  // Errors inside a session are not logged; the engine never raises this.
  server.OnException = [](TFTPServerContext&, const std::exception&) {};
  // The directory travels by non-const reference, so the handler can replace the path the engine
  // passed in.
  server.OnChangeDirectory = [this](TFTPServerContext& s, std::string& d) {
    FTPServer1ChangeDirectory(s, d);
  };
  server.OnMakeDirectory = [this](TFTPServerContext& s, std::string& d) {
    FTPServer1MakeDirectory(s, d);
  };
  server.OnRemoveDirectory = [this](TFTPServerContext& s, std::string& d) {
    FTPServer1RemoveDirectory(s, d);
  };
  server.OnListDirectory = [this](TFTPServerContext& s, const std::string& p, TFTPListOutput& l,
                                  const std::string& c,
                                  const std::string& w) { FTPServer1ListDirectory(s, p, l, c, w); };
  server.OnDeleteFile = [this](TFTPServerContext& s, const std::string& p) {
    FTPServer1DeleteFile(s, p);
  };
  server.OnGetFileSize = [this](TFTPServerContext& s, const std::string& p, std::int64_t& size) {
    FTPServer1GetFileSize(s, p, size);
  };
}

// FTPServer1 is the first member and so is destroyed last, after settings_. Stopping it here ends
// the sessions while everything their handlers read still exists.
TForm1::~TForm1() {
  Deactivate();
}

void TForm1::Activate() {
  FTPServer1.SetActive(true);
}

// Runs again from the destructor after an explicit call, so stopping must stay harmless on an
// engine already stopped.
void TForm1::Deactivate() {
  FTPServer1.SetActive(false);
}

}  // namespace qftp::app
