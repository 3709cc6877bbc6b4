// The file-fact commands answered over the control connection. The owner
// sizes the file through OnGetFileSize; the engine computes nothing itself.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// SIZE: 213 with the size in bytes (64-bit) as the whole text; 550
// "Requested action aborted: local error in processing." when the owner
// leaves the size unknown (a missing file or a folder).
void CommandSIZE(TCommand& command);

}  // namespace qftp
