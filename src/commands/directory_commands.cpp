/*
 * Answers the commands that move through the directory tree or change it. The usual path is to
 * test the login, test that the server serves the word, resolve the client's argument against the
 * session, hand the result to an event on the server and set a success reply. The session's Paths
 * carry state from one command to the next: CWD and CDUP store the current directory that PWD
 * reports, and RNFR stores the source name that RNTO passes on.
 */
#include "commands/directory_commands.h"

#include <algorithm>
#include <string_view>

#include "control/command_service.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "text/replace.h"

namespace qftp {

namespace {

// A new folder's processed path as MKD names it (RFC 959): without "."
// segments, between double quotes, a double quote inside it doubled.
std::string QuotedFolderName(std::string_view path) {
  // For example "/a/./b/" splits into "", "a", ".", "b" and "". Only "a" and "b" are kept, and the
  // result is "/a/b" between quotes.
  std::string name;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash find gives npos, and min turns that into the path's end. The last
    // segment is then taken whole, and start moves to size + 1, which ends the loop.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      // The slash goes in front of a segment, so "a/b" gains none at its start while "/a" keeps
      // the one it had.
      if (!name.empty() || path.starts_with('/')) name += '/';
      name += segment;
    }
    start = end + 1;
  }
  // No segment was kept: "/" and "/." name the root, an empty path and "." become ".".
  if (name.empty()) name = path.starts_with('/') ? "/" : ".";
  return "\"" + ReplaceAll(name, "\"", "\"\"") + "\"";
}

}  // namespace

void CommandCWD(TCommand& command) {
  std::string argument = command.ParamText;
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // This comes before the comparisons with ".." and ".", which must see the argument as
  // StripTrailingSeparatorOf leaves it.
  argument = server.StripTrailingSeparatorOf(argument);
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  if (argument == "..") {
    // The same token CDUP resolves, so both commands find the parent in one way.
    argument = server.ParentTokenFor(session);
  } else if (argument == ".") {
    argument = session.Paths.CurrentDirectory;
  }
  std::string path = CleanSeparators(server.ResolvePath(session, argument));
  // The event runs before the session changes: an exception leaving it keeps the old directory.
  // With no event assigned the resolved path is taken as it is.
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
  // The text reads the stored directory, so the assignment has to come first.
  command.Reply.SetCodeAndText(250,
                               "\"" + session.Paths.CurrentDirectory + "\" is working directory.");
}

// Reports the string the session holds; no event is asked and nothing is resolved again.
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
  std::string path = server.ResolvePath(session, server.StripTrailingSeparatorOf(command.ParamText),
                                        TFTPServer::NameUse::kNew);
  // Built before the event runs, so the reply names the path as it was resolved, whatever the
  // event does with its argument.
  const std::string created = QuotedFolderName(path);
  if (server.OnMakeDirectory) server.OnMakeDirectory(session, path);
  command.Reply.SetCodeAndText(257, created + " created.");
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
  // DELE tests the flag itself instead of calling RequireLogin, because it answers 550 to a client
  // that is not logged in.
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
  // The rename event is not called yet. A second RNFR replaces the name stored by the first.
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
  // The target is resolved only now, while the source was fixed at RNFR. kNew marks it as a name
  // to be created, as MKD does for its folder.
  const std::string target =
      server.ResolvePath(session, command.ParamText, TFTPServer::NameUse::kNew);
  if (server.OnRenameFile) server.OnRenameFile(session, session.Paths.RenameFrom, target);
  command.Reply.SetNumericCode(250);
}

}  // namespace qftp
