// Protected-command words (MIC, CONF, ENC): without a TLS-capable connection
// they do not exist for the client.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandProtected(TCommand& command);

}  // namespace qftp
