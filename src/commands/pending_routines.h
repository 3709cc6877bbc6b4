// Routines of commands whose behaviour is not served yet. They answer as not
// implemented, never with a success the server cannot stand behind.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandPending(TCommand& command);

}  // namespace qftp
