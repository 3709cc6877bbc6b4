/*
 * Answers whether a command can be served by asking its handler's predicate; the word form finds
 * the handler first, then defers to the handler form.
 */
#include "control/command_service.h"

#include <string>

#include "control/ftp_server.h"

namespace qftp {

bool CommandServed(const TFTPServer& server, const TCommandHandler& handler) {
  return !handler.Served || handler.Served(server);
}

bool CommandServed(const TFTPServer& server, std::string_view word) {
  const TCommandHandler* handler = server.CommandHandlers.Find(std::string(word));
  return handler == nullptr || CommandServed(server, *handler);
}

}  // namespace qftp
