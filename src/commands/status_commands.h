// What the server is and what it offers: SYST, FEAT, and CLNT, by which a
// client names itself.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// 215 with the system type the listings imitate; needs login.
void CommandSYST(TCommand& command);
// 211 with the feature lines, indented; no login needed.
void CommandFEAT(TCommand& command);
// Hands the client's name to OnClientID; the preset 200 "Noted." answers.
void CommandCLNT(TCommand& command);

}  // namespace qftp
