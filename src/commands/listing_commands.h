// The listing commands: LIST and NLST (one routine), MLSD over the data
// connection, MLST on the control connection, and the OPTS MLST fact
// selection.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// LIST and NLST: the handler's word decides.
void CommandLIST(TCommand& command);
void CommandMLSD(TCommand& command);
void CommandMLST(TCommand& command);
void OptsCommandMLST(TCommand& command);

}  // namespace qftp
