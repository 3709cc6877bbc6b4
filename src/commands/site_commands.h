// SITE and its subcommands.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// Declares the SITE handler and its subcommand handlers; they share one signature and return
// nothing, so an answer travels through the command object.
void CommandSITE(TCommand& command);

void SiteCommandATTRIB(TCommand& command);
void SiteCommandUMASK(TCommand& command);
void SiteCommandCHMOD(TCommand& command);
void SiteCommandCHOWN(TCommand& command);
void SiteCommandCHGRP(TCommand& command);
void SiteCommandDIRSTYLE(TCommand& command);
void SiteCommandZONE(TCommand& command);
void SiteCommandUTIME(TCommand& command);

}  // namespace qftp
