#include "commands/security_commands.h"

#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/connection.h"

namespace qftp {

namespace {

bool TlsConfigured(TCommand& command) {
  return TFTPServer::SessionOf(command).Server().UseTLS() != TUseTLS::utNoTLSSupport;
}

}  // namespace

// AUTH, PBSZ and PROT need a TLS-capable handler, which this engine never
// has; a client asking for a mechanism meets a server that knows no AUTH
// and goes on in clear.
void CommandAUTH(TCommand& command) {
  ReplyUnknown(command);
}

void CommandPBSZ(TCommand& command) {
  ReplyUnknown(command);
}

void CommandPROT(TCommand& command) {
  ReplyNotImplemented(command);
}

// CCC, SSCN and CPSV depend on the TLS setting. Even with one set there is
// no handler to carry it out, so they never claim success.
void CommandCCC(TCommand& command) {
  if (!TlsConfigured(command)) {
    ReplyUnknown(command);
    return;
  }
  ReplyNotImplemented(command);
}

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
// for the client.
void CommandProtected(TCommand& command) {
  ReplyUnknown(command);
}

}  // namespace qftp
