// USER, PASS, REIN and QUIT: who is on a control connection, and ending or
// restarting the session.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandUSER(TCommand& command);
void CommandPASS(TCommand& command);
void CommandREIN(TCommand& command);
void CommandQUIT(TCommand& command);

}  // namespace qftp
