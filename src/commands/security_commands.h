// The security commands: AUTH, PBSZ, PROT, CCC, SSCN and CPSV, by which a
// client negotiates TLS on the control and data connections, and the
// protected-command words MIC, CONF and ENC. None needs a login.
//
// Without a TLS context on the server each answers as the unknown command or
// as not implemented, without looking at its arguments, and leaves the
// session (and its prepared data channel) as it was. With one, AUTH turns
// the control connection to TLS, PBSZ and PROT record the data protection
// asked for, and CCC is refused: the control connection never returns to
// clear text.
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

// For the transfer commands: true, with the reply 521 set, when the server
// requires TLS and the client has not asked for protected data (PROT P).
bool RefuseUnprotectedData(TCommand& command);

}  // namespace qftp
