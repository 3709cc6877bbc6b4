#include "commands/security_commands.h"

#include <array>
#include <string_view>

#include "commands/service_rules.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/net/connection.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace qftp {

namespace {

bool TlsConfigured(TCommand& command) {
  return TlsOn(TFTPServer::SessionOf(command).Server());
}

bool TlsCapable(TCommand& command) {
  return TFTPServer::SessionOf(command).Server().TLSCapable();
}

// AUTH starts TLS only where the client is to ask for it: implicit TLS has
// no clear phase to ask in.
bool AuthAccepted(const TFTPServer& server) {
  return server.TLSCapable() && ExplicitTlsOffered(server);
}

// Every name a client may use for TLS on the control connection, in the
// letter case clients send.
bool TlsMechanism(std::string_view name) {
  constexpr std::array<std::string_view, 4> kNames{"TLS", "SSL", "TLS-C", "TLS-P"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

void BadSequence(TCommand& command) {
  command.Reply.SetCodeAndText(503, "Bad sequence of commands.");
}

}  // namespace

void CommandAUTH(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // Without TLS a client asking for a mechanism meets a server that knows
  // no AUTH and goes on in clear.
  if (!AuthAccepted(server) || !TlsMechanism(command.ParamText)) {
    ReplyUnknown(command);
    return;
  }
  platform::Connection& connection = session.Connection();
  if (connection.TlsActive()) {
    BadSequence(command);
    return;
  }
  // The acceptance goes out in clear; the client's handshake follows it.
  command.Reply.SetCodeAndText(234, "AUTH Command OK. Initializing TLS connection.");
  command.SendReplyNow();
  const platform::TlsStatus status = server.SecureControlConnection(session);
  if (!status.ok()) {
    // Nothing more can be said on this connection, in clear or not.
    if (server.OnException) server.OnException(session, EngineError(status.error));
    command.DisconnectAfter = true;
  }
}

void CommandPBSZ(TCommand& command) {
  if (!TlsCapable(command)) {
    ReplyUnknown(command);
    return;
  }
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (!session.Connection().TlsActive()) {
    BadSequence(command);
    return;
  }
  const std::optional<std::uint64_t> size = ParseDigits(Trim(command.ParamText));
  if (!size || *size > 0xFFFFFFFFu) {
    command.Reply.SetCodeAndText(501, "Syntax: PBSZ <sp> protection buffer size");
    return;
  }
  // TLS is a stream: there is no buffer to size, whatever the client asked.
  session.Security.ProtectionBufferSet = true;
  session.Security.ProtectionBufferSize = 0;
  command.Reply.SetCodeAndText(200, "PBSZ=0");
}

void CommandPROT(TCommand& command) {
  if (!TlsCapable(command)) {
    ReplyNotImplemented(command);
    return;
  }
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (!session.Security.ProtectionBufferSet) {
    BadSequence(command);
    return;
  }
  const std::string level = UpperCase(Trim(command.ParamText));
  if (level == "C" || level == "P") {
    session.Security.PrivateDataChannel = level == "P";
    command.Reply.SetCodeAndText(200, "Protection level set to " + level);
  } else if (level == "S" || level == "E") {
    command.Reply.SetCodeAndText(536, "Requested PROT level not supported by mechanism.");
  } else {
    command.Reply.SetCodeAndText(504, "Command not implemented for that parameter.");
  }
}

// Clearing the control connection would let anyone on the path read and
// change the commands that follow, so it is refused whatever PermitCCC says.
void CommandCCC(TCommand& command) {
  if (!TlsConfigured(command)) {
    ReplyUnknown(command);
    return;
  }
  if (!TlsCapable(command)) {
    ReplyNotImplemented(command);
    return;
  }
  command.Reply.SetCodeAndText(534, "Request denied for policy reasons.");
}

// The engine never takes the client's side of a handshake, so SSCN and CPSV
// never claim success.
void CommandSSCN(TCommand& command) {
  ReplyNotImplemented(command);
}

void CommandCPSV(TCommand& command) {
  if (!TlsConfigured(command) || TFTPServer::SessionOf(command).Connection().IsIPv6()) {
    ReplyUnknown(command);
    return;
  }
  ReplyNotImplemented(command);
}

// Without a TLS-capable connection the protected-command words do not exist
// for the client; with one they are known but not carried out.
void CommandProtected(TCommand& command) {
  if (TlsCapable(command)) {
    ReplyNotImplemented(command);
    return;
  }
  ReplyUnknown(command);
}

bool RefuseUnprotectedData(TCommand& command) {
  const TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (session.Server().UseTLS() != TUseTLS::utUseRequireTLS ||
      session.Security.PrivateDataChannel) {
    return false;
  }
  // A server that requires TLS moves no file or listing in clear.
  command.Reply.SetCodeAndText(521, "Data connection cannot be opened with this PROT setting.");
  return true;
}

}  // namespace qftp
