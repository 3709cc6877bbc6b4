#include "commands/status_commands.h"

#include "commands/feature_list.h"
#include "control/command_service.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"

namespace qftp {

namespace {

std::string SystemText(const TFTPServer& server) {
  switch (server.DirFormat) {
    case TFTPDirFormat::ftpdfDOS:
    case TFTPDirFormat::ftpdfOSDependent:
      return "Windows_NT";
    case TFTPDirFormat::ftpdfUnix:
    case TFTPDirFormat::ftpdfEPLF:
      return "UNIX Type: L8";
    case TFTPDirFormat::ftpdfCustom:
      return server.CustomSystID;
  }
  return "UNIX Type: L8";
}

}  // namespace

void CommandSYST(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // Both refusals come before the login test: a client may ask anonymously
  // whether the server tells its system at all.
  if (session.Security.SecurityOptions.DisableSYSTCommand || !CommandServed(server, "SYST")) {
    ReplyNotImplemented(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  command.Reply.SetCodeAndText(215, SystemText(server));
}

void CommandFEAT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  command.Reply.Reset();
  // Setting the code resets the format, so the format comes second.
  command.Reply.SetNumericCode(211);
  TFTPServer::UseIndentedFormat(command.Reply);
  std::vector<std::string>& text = command.Reply.Text();
  text.clear();
  text.push_back("Extensions supported:");
  for (std::string& line : FeatureLines(session.Server(), session)) text.push_back(std::move(line));
  text.push_back("End of extentions.");
}

void CommandCLNT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (server.OnClientID) server.OnClientID(session, command.ParamText);
}

}  // namespace qftp
