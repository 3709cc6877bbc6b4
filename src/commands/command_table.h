// The FTP command vocabulary: every registered word with its replies, help
// text and routine, filled once at the server's first activation.
#pragma once

namespace qftp {

class TFTPServer;

// Fills CommandHandlers, TransferCommands, SITECommands and OptsCommands.
void RegisterFtpCommands(TFTPServer& server);

}  // namespace qftp
