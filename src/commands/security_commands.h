// The security commands: AUTH, PBSZ, PROT, CCC, SSCN and CPSV, by which a
// client would negotiate TLS on the control and data connections, and the
// protected-command words MIC, CONF and ENC. This engine has no TLS-capable
// connection handler, so none of them can succeed: each answers as the
// unknown command or as not implemented, without a login and without
// looking at its arguments, and leaves the session (and its prepared data
// channel) as it was.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandAUTH(TCommand& command);
void CommandPBSZ(TCommand& command);
void CommandPROT(TCommand& command);
void CommandCCC(TCommand& command);
void CommandSSCN(TCommand& command);
void CommandCPSV(TCommand& command);
// MIC, CONF and ENC.
void CommandProtected(TCommand& command);

}  // namespace qftp
