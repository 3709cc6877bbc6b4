#include "transfer/file_facts_commands.h"

#include <cstdint>
#include <string>

#include "control/reply_helpers.h"
#include "control/ftp_server.h"

namespace qftp {

void CommandSIZE(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!server.OnGetFileSize && !server.HasFileSystem()) {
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

}  // namespace qftp
