#include "transfer/file_facts_commands.h"

#include <cstdint>
#include <string>

#include "control/command_service.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"

namespace qftp {

void CommandSIZE(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyUnknown(command);
    return;
  }
  // -1 stays when nobody can size the path.
  std::int64_t size = -1;
  const std::string path = server.ResolvePath(session, command.ParamText);
  if (server.OnGetFileSize) server.OnGetFileSize(session, path, size);
  if (size < 0) {
    ReplyLocalError(command, 550);
    return;
  }
  command.Reply.SetCodeAndText(213, std::to_string(size));
}

namespace {

enum class LoginTest { kFirst, kAfterService };
enum class Unserved { kUnknown, kNotImplemented };

// Some of these commands test the login before asking whether they are
// served, some only after; clients see the difference, so it is kept.
void Answer(TCommand& command, bool served, LoginTest login, Unserved unserved) {
  if (login == LoginTest::kFirst && !TFTPServer::RequireLogin(command)) return;
  if (!served) {
    if (unserved == Unserved::kUnknown) {
      ReplyUnknown(command);
    } else {
      ReplyNotImplemented(command);
    }
    return;
  }
  if (login == LoginTest::kAfterService && !TFTPServer::RequireLogin(command)) return;
  ReplyNotImplemented(command);
}

bool Served(TCommand& command) {
  return CommandServed(TFTPServer::SessionOf(command).Server(), command.Handler().Command);
}

}  // namespace

void CommandMDTM(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kUnknown);
}

void CommandMFMT(TCommand& command) {
  Answer(command, Served(command), LoginTest::kFirst, Unserved::kUnknown);
}

void CommandMFCT(TCommand& command) {
  // HELP lists MFCT whatever is assigned, so it has no rule of its own among
  // the served commands: it needs the creation-time event.
  const bool served = bool(TFTPServer::SessionOf(command).Server().OnSetCreationTime);
  Answer(command, served, LoginTest::kFirst, Unserved::kUnknown);
}

void CommandMFF(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kUnknown);
}

void CommandMD5(TCommand& command) {
  Answer(command, Served(command), LoginTest::kFirst, Unserved::kUnknown);
}

void CommandXCRC(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kNotImplemented);
}

void CommandXMD5(TCommand& command) {
  Answer(command, Served(command), LoginTest::kAfterService, Unserved::kUnknown);
}

}  // namespace qftp
