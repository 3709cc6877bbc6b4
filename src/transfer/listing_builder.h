// The listing every listing command shares: asks the owner's list handler
// for the entries of a folder and writes them as long lines, bare names or
// fact lines.
#pragma once

#include <string>
#include <vector>

#include "control/command_handler.h"
#include "control/ftp_context.h"
#include "control/ftp_server.h"
#include "listing/listing_lines.h"

namespace qftp {

// One listing command's run, held for the whole command: from before its
// listing is built until its lines are freed, its transfer (and the commands
// queued during it) included. Raises the server's OnListingStarted when made
// and OnListingEnded when destroyed, on the session's thread.
class TListingRun {
 public:
  explicit TListingRun(const TFTPServer& server);
  ~TListingRun();
  TListingRun(const TListingRun&) = delete;
  TListingRun& operator=(const TListingRun&) = delete;

 private:
  const TFTPServer& server_;
};

// Whether the session's listings take the Unix options "a" and "T".
bool UnixListingOptionsAllowed(const TFTPServerContext& session);

// Fills `lines` with the listing of the processed path `path` ("/" is
// appended when missing): fact lines with the session's fact selection when
// `command_name` is "MLSD" or "MLST", else long lines when `list_layout`,
// else names. `switch_word` is passed on as received. Throws EngineError
// with the message of whatever failed (the list handler, the host's zone).
void BuildListing(TFTPServerContext& session, std::string path, TListingLines& lines,
                  bool list_layout, const std::string& command_name,
                  const std::string& switch_word);

}  // namespace qftp
