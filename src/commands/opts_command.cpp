#include "commands/opts_command.h"

#include "control/ftp_server.h"
#include "text/ascii.h"
#include "text/replace.h"

namespace qftp {

void CommandOPTS(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TFTPServer& server = session.Server();
  command.Reply.Reset();
  std::string argument = command.ParamText;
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
