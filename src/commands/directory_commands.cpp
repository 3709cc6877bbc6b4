#include "commands/directory_commands.h"

#include "control/command_service.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"

namespace qftp {

void CommandCWD(TCommand& command) {
  std::string argument = command.ParamText;
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  argument = server.StripTrailingSeparatorOf(argument);
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  if (argument == "..") {
    argument = server.ParentTokenFor(session);
  } else if (argument == ".") {
    argument = session.Paths.CurrentDirectory;
  }
  std::string path = CleanSeparators(server.ResolvePath(session, argument));
  if (server.OnChangeDirectory) server.OnChangeDirectory(session, path);
  session.Paths.CurrentDirectory = path;
  ReplyCommandOk(command, 250);
}

void CommandCDUP(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  std::string path = server.ResolvePath(session, server.ParentTokenFor(session));
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  if (server.OnChangeDirectory) server.OnChangeDirectory(session, path);
  session.Paths.CurrentDirectory = path;
  command.Reply.SetCodeAndText(250,
                               "\"" + session.Paths.CurrentDirectory + "\" is working directory.");
}

void CommandPWD(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  const TFTPServerContext& session = TFTPServer::SessionOf(command);
  command.Reply.SetCodeAndText(257,
                               "\"" + session.Paths.CurrentDirectory + "\" is working directory.");
}

void CommandMKD(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  std::string path =
      server.ResolvePath(session, server.StripTrailingSeparatorOf(command.ParamText));
  if (server.OnMakeDirectory) server.OnMakeDirectory(session, path);
  command.Reply.SetCodeAndText(257, "Requested file action okay, completed.");
}

void CommandRMD(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  std::string path =
      server.ResolvePath(session, server.StripTrailingSeparatorOf(command.ParamText));
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  if (server.OnRemoveDirectory) server.OnRemoveDirectory(session, path);
  command.Reply.SetCodeAndText(250, "Requested file action okay, completed.");
}

void CommandDELE(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (!session.Login.LoggedIn) {
    command.Reply.SetCodeAndText(550, "Requested file action not taken.");
    return;
  }
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  const std::string path = server.ResolvePath(session, command.ParamText);
  if (server.OnDeleteFile) server.OnDeleteFile(session, path);
  command.Reply.SetCodeAndText(250, "Requested file action okay, completed.");
}

void CommandRNFR(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  command.Reply.SetCodeAndText(350, "Requested file action pending further information.");
  session.Paths.RenameFrom = server.ResolvePath(session, command.ParamText);
}

void CommandRNTO(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  const std::string target = server.ResolvePath(session, command.ParamText);
  if (server.OnRenameFile) server.OnRenameFile(session, session.Paths.RenameFrom, target);
  command.Reply.SetNumericCode(250);
}

}  // namespace qftp
