/*
 * Answers the directory listing commands in two ways. LIST, NLST and MLSD run their checks, build
 * the whole listing in memory through BuildOrDropChannel and hand the lines to StartTransfer for
 * the data connection. MLST and the STAT listing call BuildListing directly and answer on the
 * control connection. Because a listing is complete before any of it is sent, a failure while
 * building can still become an ordinary error reply. OPTS MLST only stores a fact selection in the
 * session.
 */
#include "commands/listing_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commands/security_commands.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "listing/list_switches.h"
#include "listing/mlst_facts.h"
#include "text/ascii.h"
#include "transfer/data_channel.h"
#include "transfer/listing_builder.h"
#include "transfer/run_transfer.h"

namespace qftp {

namespace {

constexpr const char* kAboutToOpen = "File status okay; about to open data connection.";

// Builds the listing of `path_text`; on failure the prepared data channel
// goes too, and the failure becomes the command's exception reply (an
// owner's message as it is; no other failure's text, which may name the
// storage).
TListingLines BuildOrDropChannel(TFTPServerContext& session, const std::string& path_text,
                                 bool list_layout, const std::string& command_name,
                                 const std::string& switch_word) {
  TListingLines lines;
  try {
    const std::string path = session.Server().ResolvePath(session, path_text);
    BuildListing(session, path, lines, list_layout, command_name, switch_word);
  } catch (const std::exception& error) {
    // The channel is closed before either throw, so both kinds of failure leave no prepared
    // connection behind.
    CloseDataChannel(session);
    // A bare throw passes on the same exception object, so the owner's message reaches the command
    // unchanged.
    if (dynamic_cast<const EngineError*>(&error) != nullptr) throw;
    throw EngineError(kLocalErrorText);
  }
  return lines;
}

}  // namespace

void CommandLIST(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (RefuseUnprotectedData(command)) return;
  // An earlier refused data port is answered here, before any listing is built for it.
  if (session.DataPort.DataPortRefused) {
    command.Reply.SetCodeAndText(425, kCantOpenDataConnection);
    return;
  }
  // The custom format can be listed by either event here; only when both are missing is there no
  // source for the lines.
  if (!server.OnListDirectory && server.DirFormat == TFTPDirFormat::ftpdfCustom &&
      !server.OnCustomListDirectory) {
    ReplyNotImplemented(command);
    return;
  }
  const bool is_list = EqualsIgnoreCase(command.Handler().Command, "LIST");
  TListArgument argument = SplitListArgument(command.ParamText);
  // EPLF listings are not recursive: each capital R leaves the switch word, so "lR" becomes "l",
  // while a small r stays.
  if (server.DirFormat == TFTPDirFormat::ftpdfEPLF) std::erase(argument.SwitchWord, 'R');
  // Lives to the end of the routine, so it spans both the building and the StartTransfer call.
  const TListingRun run(server);
  TListingLines lines = BuildOrDropChannel(session, argument.PathText, is_list,
                                           is_list ? "LIST" : "NLST", argument.SwitchWord);
  // Checked only after the building, so a path that fails is reported as such rather than as a
  // 425.
  if (!DataChannelReady(session)) {
    command.Reply.SetCodeAndText(425, kCantOpenDataConnection);
    return;
  }
  // The text depends on format and switches: a plain NLST keeps this one, NLST with "-l" names
  // /bin/ls as LIST does, and EPLF uses the neutral wording for both.
  const char* preliminary = "Opening ASCII mode data connection for file list.";
  if (server.DirFormat == TFTPDirFormat::ftpdfEPLF) {
    preliminary = kAboutToOpen;
  } else if (is_list || !argument.SwitchWord.empty()) {
    preliminary = "Opening ASCII mode data connection for /bin/ls.";
  }
  // Listings never take the client side of a TLS handshake.
  StartTransfer(command, TDataDirection::ToClient, std::move(lines), 125, preliminary);
}

void CommandMLSD(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  // Comes before the login check, so a server without the listing event answers MLSD as unknown
  // even to a client that has not logged in.
  if (!session.Server().OnListDirectory) {
    ReplyUnknown(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  if (RefuseUnprotectedData(command)) return;
  if (!DataChannelReady(session)) {
    command.Reply.SetCodeAndText(425, kCantOpenDataConnection);
    return;
  }
  const TListingRun run(session.Server());
  // The whole parameter is the path: unlike LIST, no switches are split off, so a leading "-"
  // belongs to the name.
  TListingLines lines = BuildOrDropChannel(session, command.ParamText, false, "MLSD", "");
  StartTransfer(command, TDataDirection::ToClient, std::move(lines), 125, kAboutToOpen);
}

void CommandMLST(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // Either event is enough for MLST, whereas MLSD insists on OnListDirectory.
  if (!server.OnListDirectory && !server.OnMLST) {
    ReplyUnknown(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  const std::string path = server.ResolvePath(session, command.ParamText);
  const TListingRun run(server);
  TListingLines lines;
  // Called without BuildOrDropChannel, since a failure here must not close a data channel prepared
  // for another command.
  BuildListing(session, path, lines, true, "MLST", "");
  // The facts go in the reply itself: no data connection is used, and a
  // prepared one stays for the next transfer.
  command.Reply.Reset();
  command.Reply.SetNumericCode(250);
  TFTPServer::UseIndentedFormat(command.Reply);
  std::vector<std::string>& text = command.Reply.Text();
  // Two more than the facts, for the Begin and End lines around them.
  text.reserve(lines.size() + 2);
  text.push_back("Begin");
  for (std::size_t i = 0; i < lines.size(); ++i) text.emplace_back(lines[i]);
  text.push_back("End");
}

void OptsCommandMLST(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TMlstOptsResult result = SelectMlstFacts(command.ParamText, session.Server().MLSDFacts);
  // An invalid selection returns before the session is touched, so the facts chosen earlier stay
  // in force.
  if (!result.Valid) {
    command.Reply.SetCodeAndText(501, "Invalid MLST options");
    return;
  }
  session.Listing.MlstFacts = result.Facts;
  command.Reply.SetCodeAndText(200, result.ReplyText);
}

void ReplyStatusListing(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TListArgument argument = SplitListArgument(command.ParamText);
  const std::string path = session.Server().ResolvePath(session, argument.PathText);
  const TListingRun run(session.Server());
  TListingLines lines;
  // The opening line goes into the same list as the entries, so nothing is written until
  // BuildListing has succeeded; if it throws, the client never sees a "213-" without its end.
  lines.push_back("213-File status okay; about to open data connection.");
  BuildListing(session, path, lines, true, "", argument.SwitchWord);
  session.WriteLines(lines.ToStrings());
  command.Reply.SetCodeAndText(213, "End of Status");
}

}  // namespace qftp
