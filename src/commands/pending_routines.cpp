#include "commands/pending_routines.h"

#include "commands/reply_helpers.h"

namespace qftp {

void CommandPending(TCommand& command) {
  ReplyNotImplemented(command);
}

}  // namespace qftp
