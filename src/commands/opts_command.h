// OPTS: hands its argument to the server's OPTS subcommands (MLST, MODE Z).
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandOPTS(TCommand& command);

}  // namespace qftp
