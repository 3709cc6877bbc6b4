// HELP and SITE HELP. What HELP stars or leaves out follows CommandServed
// (control/command_service.h) and each handler's UnservedHelp.
#pragma once

#include <string>
#include <vector>

#include "control/command_handler.h"

namespace qftp {

class TFTPServer;

// The names in columns of 10 characters, six (or seven) to a line, each line
// led by four blanks and ended by CR.
std::string FormatHelpColumns(const std::vector<std::string>& names);

void CommandHELP(TCommand& command);
void SiteCommandHELP(TCommand& command);

}  // namespace qftp
