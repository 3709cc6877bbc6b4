// Whether a command is served: the one rule that both the command's routine
// and HELP follow, so that HELP's stars always match what the command does.
// The rule of each word is the Served predicate its registration put on its
// handler.
#pragma once

#include <string_view>

namespace qftp {

class TCommandHandler;
class TFTPServer;

// False when the event (or attached component, or TLS setting) that the
// handler's word needs is missing under the server's current settings.
bool CommandServed(const TFTPServer& server, const TCommandHandler& handler);

// As above for the first registered command word equal to `word` (letter
// case ignored); words with no handler or no rule are always served.
bool CommandServed(const TFTPServer& server, std::string_view word);

}  // namespace qftp
