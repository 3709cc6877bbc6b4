/*
 * Stock answers for command routines: most store a code and text in the command's reply, while the
 * unknown-command one is written straight to the session.
 */
#include "control/reply_helpers.h"

#include "control/ftp_server.h"

namespace qftp {

void ReplyNotImplemented(TCommand& command) {
  command.Reply.SetCodeAndText(550,
                               "\"" + command.Handler().Command + "\" Command not implemented.");
}

void ReplyCommandOk(TCommand& command, int code) {
  command.Reply.SetCodeAndText(code, command.Handler().Command + " Command successful.");
}

void ReplyLocalError(TCommand& command, int code) {
  command.Reply.SetCodeAndText(code, kLocalErrorText);
}

void ReplyUnknown(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  session.Server().ReplyUnknownLine(session, command.Line, nullptr);
  // The answer has already been written, so this stops a second one from following.
  command.ReplyPending = false;
}

}  // namespace qftp
