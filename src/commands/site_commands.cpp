#include "commands/site_commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/time_stamp.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/time/local_time.h"

namespace qftp {

namespace {

// The value of an octal mode or mask; nullopt for anything else (also for
// values too large to be a mode).
std::optional<std::uint32_t> OctalValue(const std::string& text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::string ThreeDigits(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3u", value);
  return text;
}

void ReplyInvalidSite(TCommand& command) {
  command.Reply.CopyFrom(TFTPServer::SessionOf(command).Server().ReplyUnknownSITCommand);
}

}  // namespace

void CommandSITE(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  command.Reply.Reset();
  command.ReplyPending = false;
  std::string line = command.ParamText;
  if (server.SITECommands.HandleCommand(line, session)) return;
  command.Reply.SetNumericCode(500);
  server.ReplyUnknownLine(session, command.Handler().Command + " " + command.ParamText,
                          &command.Reply);
}

void SiteCommandATTRIB(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  // Without an attribute handler there is nothing that could set them.
  ReplyInvalidSite(command);
}

void SiteCommandUMASK(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!server.OnSiteUMASK) {
    ReplyNotImplemented(command);
    return;
  }
  if (command.ParamList.empty()) {
    command.Reply.SetCodeAndText(200, "Current UMASK is " + ThreeDigits(session.Transfer.Umask));
    return;
  }
  const std::optional<std::uint32_t> mask = OctalValue(command.ParamList.front());
  if (!mask) {
    ReplyNotImplemented(command);
    return;
  }
  const std::uint32_t value = *mask;
  bool accepted = false;
  server.OnSiteUMASK(session, value, accepted);
  if (!accepted) {
    command.Reply.SetCodeAndText(553, "Permission denied.");
    return;
  }
  const std::uint32_t previous = session.Transfer.Umask;
  session.Transfer.Umask = value;
  command.Reply.SetCodeAndText(
      200, "UMASK set to " + ThreeDigits(value) + " (was " + ThreeDigits(previous) + ")");
}

void SiteCommandCHMOD(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!server.OnSiteCHMOD) {
    // Nothing here keeps permissions, so there is nothing to set: RFC 959's
    // 202 says so without failing, where any 4xx or 5xx makes mirroring
    // clients (lftp mirror -R --verbose) count an error for every file.
    command.Reply.SetCodeAndText(202, "SITE CHMOD not implemented, superfluous at this site.");
    return;
  }
  const std::optional<std::uint32_t> mode =
      command.ParamList.size() < 2 ? std::nullopt : OctalValue(command.ParamList[0]);
  if (!mode) {
    ReplyNotImplemented(command);
    return;
  }
  const std::string path =
      server.ResolvePath(session, command.ParamText.substr(command.ParamPositions[1] - 1));
  bool accepted = false;
  server.OnSiteCHMOD(session, *mode, path, accepted);
  if (accepted) {
    command.Reply.SetCodeAndText(220, "CHMOD command successful.");
  } else {
    command.Reply.SetCodeAndText(553, "Permission denied.");
  }
}

namespace {
// CHOWN and CHGRP: the owner (or group) and the path. Without a handler, or
// without both arguments, nothing could change, and the client must not be
// told otherwise: the answer is the one for a SITE command the server does
// not offer, as for CHMOD.
void ChangeOwnership(TCommand& command, bool group) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  const auto& event = group ? server.OnSiteCHGRP : server.OnSiteCHOWN;
  if (!event || command.ParamList.size() < 2) {
    ReplyInvalidSite(command);
    return;
  }
  const std::string path =
      server.ResolvePath(session, command.ParamText.substr(command.ParamPositions[1] - 1));
  bool accepted = false;
  event(session, command.ParamList[0], path, accepted);
  if (accepted) {
    command.Reply.SetCodeAndText(group ? 200 : 220, command.Line + " Command successful.");
  } else {
    command.Reply.SetCodeAndText(553, "Permission denied.");
  }
}
}  // namespace

void SiteCommandCHOWN(TCommand& command) {
  ChangeOwnership(command, false);
}
void SiteCommandCHGRP(TCommand& command) {
  ChangeOwnership(command, true);
}

void SiteCommandDIRSTYLE(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (session.Server().DirFormat != TFTPDirFormat::ftpdfDOS) {
    ReplyInvalidSite(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  if (!command.ParamList.empty()) {
    ReplyInvalidSite(command);
    return;
  }
  session.Listing.MsDosListing = !session.Listing.MsDosListing;
  command.Reply.SetCodeAndText(200, std::string("MSDOS-like directory output is ") +
                                        (session.Listing.MsDosListing ? "on" : "off"));
}

void SiteCommandZONE(TCommand& command) {
  const std::optional<int> offset = platform::UtcOffsetMinutes();
  if (!offset) throw EngineError("Failed attempting to retrieve time zone information.");
  command.Reply.SetCodeAndText(210, (*offset < 0 ? "UTC" : "UTC+") + std::to_string(*offset));
}

namespace {

// The times SITE UTIME names, and the path they are for.
struct UtimeRequest {
  std::string path;
  double access = 0;
  double modified = 0;
  // 0: not given.
  double created = 0;
};

// Two forms: "file access modification creation UTC" (the last word says
// which), or a stamp followed by the path, which may hold blanks. Null when
// a stamp is missing or implausible.
std::optional<UtimeRequest> ReadUtime(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const std::vector<std::string>& params = command.ParamList;
  UtimeRequest request;
  if (params.size() >= 5 && params.back() == "UTC") {
    for (std::size_t i = 1; i <= 3; ++i) {
      if (!PlausibleTimeStamp(params[i])) return std::nullopt;
    }
    request.path = session.Server().ResolvePath(session, params[0]);
    request.access = TimeStampValue(params[1]);
    request.modified = TimeStampValue(params[2]);
    request.created = TimeStampValue(params[3]);
    return request;
  }
  if (params.size() < 2 || !PlausibleTimeStamp(params[0])) return std::nullopt;
  request.path = session.Server().ResolvePath(
      session, command.ParamText.substr(command.ParamPositions[1] - 1));
  request.access = request.modified = TimeStampValue(params[0]);
  return request;
}

}  // namespace

void SiteCommandUTIME(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!server.OnSiteUTIME && !server.OnSetModifiedTime) {
    if (command.ParamList.empty() || !PlausibleTimeStamp(command.ParamList.front())) {
      ReplyUnknown(command);
      return;
    }
    // Nothing can set file times here: say so rather than claim the change.
    ReplyNotImplemented(command);
    return;
  }
  std::optional<UtimeRequest> request = ReadUtime(command);
  if (!request) {
    ReplyUnknown(command);
    return;
  }
  if (server.OnSiteUTIME) {
    bool accepted = false;
    server.OnSiteUTIME(session, request->path, request->access, request->modified, request->created,
                       accepted);
    if (!accepted) command.Reply.SetCodeAndText(553, "Permission denied.");
    return;
  }
  // The preset "Date/time changed okay." stands unless an event throws.
  server.OnSetModifiedTime(session, request->path, request->modified);
  if (request->created != 0 && server.OnSetCreationTime) {
    server.OnSetCreationTime(session, request->path, request->created);
  }
}

}  // namespace qftp
