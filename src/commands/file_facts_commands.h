// The file-fact commands answered over the control connection. The owner
// sizes and dates the file through OnGetFileSize and OnGetFileDate; the
// engine computes nothing itself.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// SIZE: 213 with the size in bytes (64-bit) as the whole text; 550 "File
// not found." when the owner leaves the size unknown (a missing file or a
// folder).
void CommandSIZE(TCommand& command);

// MDTM path: 213 with the file's last-write time in UTC, YYYYMMDDHHMMSS, as
// the whole text; 550 "File not found." when the owner leaves the time
// unknown (a missing file or a folder), 550 "Requested action aborted: local
// error in processing." when its year is beyond 9999 or before 0. Without OnGetFileDate it answers
// as a server that does not know the command, before the login test. The time-setting form (a first
// word of fourteen digits, then a path) is answered as not implemented.
void CommandMDTM(TCommand& command);

// Setting file times, checksums and joining files: MFMT, MFCT, MFF, MD5,
// MMD5, XCRC, XMD5, COMB. This engine carries none of them out. Without the
// event a command needs, it answers as a server that does not know the
// command (XCRC and COMB: as not implemented); with the event assigned it
// still answers as not implemented, since nothing here would use it.
// Arguments are never examined.
void CommandMFMT(TCommand& command);
void CommandMFCT(TCommand& command);
void CommandMFF(TCommand& command);
// MD5 and MMD5.
void CommandMD5(TCommand& command);
// XCRC and COMB.
void CommandXCRC(TCommand& command);
void CommandXMD5(TCommand& command);

}  // namespace qftp
