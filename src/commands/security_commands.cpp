#include "commands/security_commands.h"

#include "control/reply_helpers.h"

namespace qftp {

void CommandProtected(TCommand& command) {
  // This server has no TLS-capable I/O handler.
  ReplyUnknown(command);
}

}  // namespace qftp
