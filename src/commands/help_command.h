// HELP and SITE HELP, and the tests that decide what they list.
#pragma once

#include <string>
#include <vector>

#include "control/command_handler.h"

namespace qftp {

class TFTPServer;

// Whether `word` is offered under the server's current settings and events.
bool CommandOffered(const TFTPServer& server, const std::string& word);
// Whether the event serving `word` is missing (starred in HELP).
bool CommandUnimplemented(const TFTPServer& server, const std::string& word);
// The fixed help text of a command that CommandUnimplemented stars.
std::string UnimplementedHelpText(const std::string& word);
// The names in columns of 10 characters, six (or seven) to a line, each line
// led by four blanks and ended by CR.
std::string FormatHelpColumns(const std::vector<std::string>& names);

void CommandHELP(TCommand& command);
void SiteCommandHELP(TCommand& command);

}  // namespace qftp
