// Reply operations shared by the command routines. `Command` in the texts is
// the word of the handler that runs, so an alias reports its own word.
#pragma once

#include "control/command_handler.h"

namespace qftp {

// The reply text for a failure the client cannot act on and must not see
// the details of (they may name where the storage lies).
inline constexpr const char* kLocalErrorText =
    "Requested action aborted: local error in processing.";
// The reply text for a restart offset that the file refuses (554).
inline constexpr const char* kInvalidRestartText =
    "Requested action not taken: invalid REST parameter.";

// 550 "\"WORD\" Command not implemented."
void ReplyNotImplemented(TCommand& command);
// `code` "WORD Command successful."
void ReplyCommandOk(TCommand& command, int code);
// `code` (550 or 504) "Requested action aborted: local error in processing."
void ReplyLocalError(TCommand& command, int code);
// Answers the received line as an unrecognised one, at once; nothing else is
// sent for this command afterwards.
void ReplyUnknown(TCommand& command);

}  // namespace qftp
