// Commands that set how the next transfers run: TYPE, STRU, MODE, the
// MODE Z options of OPTS, REST and ALLO.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandTYPE(TCommand& command);
void CommandSTRU(TCommand& command);
void CommandMODE(TCommand& command);
// OPTS MODE Z <options>.
void OptsCommandMODEZ(TCommand& command);
void CommandREST(TCommand& command);
void CommandALLO(TCommand& command);

}  // namespace qftp
