#include "commands/site_commands.h"

#include <cstdio>
#include <optional>

#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/local_time.h"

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

// Digits of a time stamp YYYYMMDDhhmmss that look like a date and time.
bool PlausibleTimeStamp(const std::string& text) {
  if (text.size() < 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int month = field(4), day = field(6), hour = field(8), minute = field(10),
            second = field(12);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 24 && minute <= 59 &&
         second <= 59;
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
    command.Reply.SetCodeAndText(200, "Current UMASK is " + ThreeDigits(session.Umask));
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
  const std::uint32_t previous = session.Umask;
  session.Umask = value;
  command.Reply.SetCodeAndText(
      200, "UMASK set to " + ThreeDigits(value) + " (was " + ThreeDigits(previous) + ")");
}

void SiteCommandCHMOD(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (!server.OnSiteCHMOD) {
    ReplyInvalidSite(command);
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
  session.MsDosListing = !session.MsDosListing;
  command.Reply.SetCodeAndText(
      200, std::string("MSDOS-like directory output is ") + (session.MsDosListing ? "on" : "off"));
}

void SiteCommandZONE(TCommand& command) {
  const std::optional<int> offset = platform::UtcOffsetMinutes();
  if (!offset) throw EngineError("Failed attempting to retrieve time zone information.");
  command.Reply.SetCodeAndText(210, (*offset < 0 ? "UTC" : "UTC+") + std::to_string(*offset));
}

void SiteCommandUTIME(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  if (command.ParamList.empty() || !PlausibleTimeStamp(command.ParamList.front())) {
    ReplyUnknown(command);
    return;
  }
  // No handler can set file times in this configuration: say so rather than
  // claim the change was made.
  ReplyNotImplemented(command);
}

}  // namespace qftp
