// Whether a command is served: the one rule that both the command's routine
// and HELP follow, so that HELP's stars always match what the command does.
#pragma once

#include <string_view>

namespace qftp {

class TFTPServer;

// False when the event (or attached component, or TLS setting) that `word`
// needs is missing under the server's current settings. Words without a rule
// are always served. Case-insensitive; aliases (XCWD, XMKD...) follow their
// command.
bool CommandServed(const TFTPServer& server, std::string_view word);

// How HELP shows a word that is not served: left out of the list, or starred
// with a fixed help line.
struct UnservedHelp {
  bool listed = false;
  // The help line HELP <word> gives when listed; empty otherwise.
  std::string_view text;
};
UnservedHelp UnservedHelpOf(std::string_view word);

}  // namespace qftp
