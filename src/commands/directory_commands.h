// The directory and file-name commands: CWD/XCWD, CDUP/XCUP, PWD/XPWD,
// MKD/XMKD, RMD/XRMD, DELE, RNFR, RNTO. The work is the owner's events'.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandCWD(TCommand& command);
void CommandCDUP(TCommand& command);
void CommandPWD(TCommand& command);
void CommandMKD(TCommand& command);
void CommandRMD(TCommand& command);
void CommandDELE(TCommand& command);
void CommandRNFR(TCommand& command);
void CommandRNTO(TCommand& command);

}  // namespace qftp
