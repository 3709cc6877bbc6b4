// The data-port commands: how the next data connection is to be made.
// Active: PORT and EPRT name the client's address and port. Passive: PASV
// (also registered as P@SW), SPSV and EPSV make the server listen.
#pragma once

#include "control/command_handler.h"

namespace qftp {

void CommandPORT(TCommand& command);
void CommandEPRT(TCommand& command);
void CommandPASV(TCommand& command);
void CommandSPSV(TCommand& command);
void CommandEPSV(TCommand& command);

// The shared part of PASV, P@SW and SPSV: checks, creates the passive
// channel and binds. False (with the reply set) when refused; throws
// EngineError with the bind error's text when binding fails.
struct PassiveEndpoint {
  std::string address;
  std::uint16_t port = 0;
  bool ipv6 = false;
};
bool PreparePassive(TCommand& command, PassiveEndpoint& endpoint);

}  // namespace qftp
