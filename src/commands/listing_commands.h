// The listing commands: LIST and NLST (one routine), MLSD over the data
// connection, MLST and STAT with a path on the control connection, and the
// OPTS MLST fact selection.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// LIST and NLST: the handler's word decides.
void CommandLIST(TCommand& command);
void CommandMLSD(TCommand& command);
void CommandMLST(TCommand& command);
void OptsCommandMLST(TCommand& command);
// STAT with a path, once the STAT routine has decided on it: the long
// listing between a "213-" line and the 213 reply, on the control
// connection.
void ReplyStatusListing(TCommand& command);

}  // namespace qftp
