// The file transfer commands RETR, STOR, STOU, APPE, and ABOR; STAT as far
// as a transfer needs it.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandRETR(TCommand& command);
// STOR, STOU and APPE: the handler's word decides.
void CommandSTOR(TCommand& command);
void CommandABOR(TCommand& command);
void CommandSTAT(TCommand& command);

}  // namespace qftp
