/*
 * Passes the command to ReplyNotImplemented without reading its arguments.
 */
#include "commands/pending_routines.h"

#include "control/reply_helpers.h"

namespace qftp {

void CommandPending(TCommand& command) {
  ReplyNotImplemented(command);
}

}  // namespace qftp
