#include "commands/opts_command.h"

#include <string_view>

#include "control/ftp_server.h"
#include "text/ascii.h"
#include "text/replace.h"

namespace qftp {

namespace {

// OPTS UTF8: names on the wire are UTF-8 whatever the client says, so ON
// (what clients send) is agreed to, and OFF cannot be honoured. True when
// the argument named UTF8 and the reply is set.
bool AnswerUtf8(const std::string& argument, TReplyFTP& reply) {
  const std::size_t blank = argument.find(' ');
  if (!EqualsIgnoreCase(argument.substr(0, blank), "UTF8")) return false;
  const std::string_view setting = blank == std::string::npos
                                       ? std::string_view()
                                       : Trim(std::string_view(argument).substr(blank));
  if (EqualsIgnoreCase(setting, "ON")) {
    reply.SetCodeAndText(200, "UTF8 set to on");
  } else if (EqualsIgnoreCase(setting, "OFF")) {
    reply.SetCodeAndText(504, "UTF8 cannot be turned off: names are always UTF-8.");
  } else {
    reply.SetCodeAndText(501, "Invalid UTF8 options");
  }
  return true;
}

}  // namespace

void CommandOPTS(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TFTPServer& server = session.Server();
  command.Reply.Reset();
  std::string argument = command.ParamText;
  if (AnswerUtf8(argument, command.Reply)) return;
  const std::string option = argument.substr(0, argument.find(' '));
  const bool unlisted = EqualsIgnoreCase(option, "MLST") && !server.OnListDirectory;
  if (!unlisted && server.OptsCommands.HandleCommand(argument, session)) {
    // The subcommand has answered for itself.
    command.ReplyPending = false;
    return;
  }
  command.Reply.SetCodeAndText(501, "Option not recognized.");
}

}  // namespace qftp
