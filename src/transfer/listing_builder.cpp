/*
 * Builds the lines of a directory listing: an output object is set up from the session's settings,
 * the server's OnListDirectory handler fills it, and it then writes facts, long lines or names.
 * DirFormat and the session's MsDosListing flag together pick the layout and decide whether Unix
 * switches count. BuildListing raises no start or end event itself; a TListingRun held around it
 * does.
 */
#include "transfer/listing_builder.h"

#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "listing/list_output.h"
#include "listing/list_switches.h"
#include "platform/time/local_time.h"

namespace qftp {

namespace {

int HostUtcOffset() {
  const std::optional<int> offset = platform::UtcOffsetMinutes();
  // Only a missing value fails: an offset of 0 is valid and is returned.
  if (!offset) throw EngineError("Failed attempting to retrieve time zone information.");
  return *offset;
}

TOutputFormat FormatFor(const TFTPServerContext& session) {
  switch (session.Server().DirFormat) {
    case TFTPDirFormat::ftpdfDOS:
    case TFTPDirFormat::ftpdfOSDependent:
      return session.Listing.MsDosListing ? TOutputFormat::ofMsDos : TOutputFormat::ofUnix;
    case TFTPDirFormat::ftpdfEPLF:
      return TOutputFormat::ofEplf;
    // Custom gets here only for MLSD and MLST, as BuildListing returns early for its other
    // listings.
    case TFTPDirFormat::ftpdfUnix:
    case TFTPDirFormat::ftpdfCustom:
      break;
  }
  return TOutputFormat::ofUnix;
}

}  // namespace

TListingRun::TListingRun(const TFTPServer& server) : server_(server) {
  if (server_.OnListingStarted) server_.OnListingStarted();
}

TListingRun::~TListingRun() {
  // The handler must not throw: an exception leaving a destructor ends the program.
  if (server_.OnListingEnded) server_.OnListingEnded();
}

bool UnixListingOptionsAllowed(const TFTPServerContext& session) {
  switch (session.Server().DirFormat) {
    case TFTPDirFormat::ftpdfUnix:
      return true;
    case TFTPDirFormat::ftpdfDOS:
    case TFTPDirFormat::ftpdfOSDependent:
      // With MsDosListing off, even ftpdfDOS is written as ofUnix, so the options apply.
      return !session.Listing.MsDosListing;
    case TFTPDirFormat::ftpdfEPLF:
    case TFTPDirFormat::ftpdfCustom:
      break;
  }
  return false;
}

void BuildListing(TFTPServerContext& session, std::string path, TListingLines& lines,
                  bool list_layout, const std::string& command_name,
                  const std::string& switch_word) {
  const TFTPServer& server = session.Server();
  // The match is case-sensitive, and facts take precedence over list_layout.
  const bool facts = command_name == "MLSD" || command_name == "MLST";
  // A custom format leaves the lines to the owner, who has no way to fill
  // them in this engine: the listing stays empty.
  if (server.DirFormat == TFTPDirFormat::ftpdfCustom && !facts) return;
  if (!server.OnListDirectory) throw EngineError("No OnListDirectory event found!");

  TFTPListOutput output(HostUtcOffset);
  output.OutputFormat = FormatFor(session);
  output.Switches = ListingSwitches(switch_word, UnixListingOptionsAllowed(session));
  output.TotalLine = true;
  // An empty path becomes "/", "/pub" becomes "/pub/", and "/pub/" stays as it is.
  if (path.empty() || path.back() != '/') path += '/';
  try {
    server.OnListDirectory(session, path, output, command_name, switch_word);
    if (facts) {
      output.WriteFacts(lines, session.Listing.MlstFacts);
    } else if (list_layout) {
      output.WriteList(lines);
    } else {
      output.WriteNames(lines);
    }
  } catch (const EngineError&) {
    // Passed on unchanged, so a message such as HostUtcOffset's survives.
    throw;
  } catch (const std::exception&) {
    // The owner's failure becomes the command's failure reply, without its
    // text: a host's message may name where the storage lies.
    throw EngineError(kLocalErrorText);
  }
}

}  // namespace qftp
