// Reply operations shared by the command routines. `Command` in the texts is
// the word of the handler that runs, so an alias reports its own word.
#pragma once

#include "control/command_handler.h"

namespace qftp {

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
